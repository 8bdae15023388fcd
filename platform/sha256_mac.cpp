#include <CommonCrypto/CommonDigest.h>

#include <algorithm>
#include <tuple>

#include "platform/system.hpp"

namespace platform {

static_assert(CC_SHA256_DIGEST_LENGTH == std::tuple_size_v<Digest>);

Digest SystemPlatform::sha256(std::span<const std::uint8_t> bytes) {
    // CC_LONG is 32 bits wide, so an image of 4 GiB or more goes in as
    // several updates of one hash. They run under the mapped-read guard, so
    // they throw nothing there.
    constexpr std::size_t piece = std::size_t{1} << 30;
    CC_SHA256_CTX context;
    if (CC_SHA256_Init(&context) != 1) throw Error("sha256 failed");
    bool fed = true;
    readMapped(bytes, [&](std::span<const std::uint8_t> rest) {
        while (fed && !rest.empty()) {
            const std::size_t size = std::min(rest.size(), piece);
            fed = CC_SHA256_Update(&context, rest.data(), static_cast<CC_LONG>(size)) == 1;
            rest = rest.subspan(size);
        }
    });
    if (!fed) throw Error("sha256 failed");
    Digest digest{};
    if (CC_SHA256_Final(digest.data(), &context) != 1) throw Error("sha256 failed");
    return digest;
}

}  // namespace platform
