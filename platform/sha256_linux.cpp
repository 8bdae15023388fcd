#include "platform/system.hpp"

#include <openssl/evp.h>

namespace platform {

Digest SystemPlatform::sha256(std::span<const std::uint8_t> bytes) {
    // EVP picks the CPU's SHA instructions where it has them.
    Digest digest{};
    unsigned length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size())
        throw Error("sha256 failed");
    return digest;
}

}  // namespace platform
