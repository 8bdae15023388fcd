#include "platform/system.hpp"

#include <openssl/evp.h>

#include <memory>

namespace platform {

Digest SystemPlatform::sha256(std::span<const std::uint8_t> bytes) {
    // EVP picks the CPU's SHA instructions where it has them. The context is
    // ours, so that a fault on the bytes leaks nothing.
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) throw Error("sha256 failed");
    bool fed = false;
    readMapped(bytes, [&](std::span<const std::uint8_t> all) {
        fed = EVP_DigestUpdate(context.get(), all.data(), all.size()) == 1;
    });
    Digest digest{};
    unsigned length = 0;
    if (!fed || EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size())
        throw Error("sha256 failed");
    return digest;
}

}  // namespace platform
