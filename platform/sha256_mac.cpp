#include <CommonCrypto/CommonDigest.h>

#include <algorithm>
#include <tuple>

#include "platform/system.hpp"

namespace platform {

static_assert(CC_SHA256_DIGEST_LENGTH == std::tuple_size_v<Digest>);

Digest SystemPlatform::sha256(std::span<const std::uint8_t> bytes) {
    // CC_LONG is 32 bits wide, so an image of 4 GiB or more goes in as
    // several updates of one hash.
    constexpr std::size_t piece = std::size_t{1} << 30;
    CC_SHA256_CTX context;
    if (CC_SHA256_Init(&context) != 1) throw Error("sha256 failed");
    while (!bytes.empty()) {
        const std::size_t size = std::min(bytes.size(), piece);
        if (CC_SHA256_Update(&context, bytes.data(), static_cast<CC_LONG>(size)) != 1) throw Error("sha256 failed");
        bytes = bytes.subspan(size);
    }
    Digest digest{};
    if (CC_SHA256_Final(digest.data(), &context) != 1) throw Error("sha256 failed");
    return digest;
}

}  // namespace platform
