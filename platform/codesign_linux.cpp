// Code signing on Linux: a bundle's signature is its seal (seal_linux.hpp),
// and its designated requirement is the seal's identifier with its signer's key.
#include "platform/seal_linux.hpp"
#include "platform/system.hpp"

namespace platform {
namespace {

// Statuses of our own; callers only tell 0 from the rest.
constexpr int notABundle = 1;
constexpr int invalidFlags = 2;
constexpr int unsignedCode = 3;
constexpr int invalidSeal = 4;
constexpr int requirementUnmet = 5;

constexpr std::uint32_t validityFlags = checkAllArchitectures | checkNestedCode;

// Like a static code object elsewhere, it names the code on disk; the seal
// is read again by each operation on it.
struct SealedCode final : StaticCode {
    explicit SealedCode(std::string path) : path(std::move(path)) {}
    std::string path;
};

struct SealRequirement final : Requirement {
    explicit SealRequirement(seal::Identity identity) : identity(std::move(identity)) {}
    seal::Identity identity;
};

}  // namespace

int SystemPlatform::staticCodeCreateWithPath(const Url& url, std::uint32_t flags,
                                             std::unique_ptr<StaticCode>& code) {
    if (flags != 0) return invalidFlags;
    if (!seal::isBundleDirectory(url.path())) return notABundle;
    code = std::make_unique<SealedCode>(url.path());
    return 0;
}

int SystemPlatform::codeCopyDesignatedRequirement(const StaticCode& code, std::uint32_t flags,
                                                  std::unique_ptr<Requirement>& requirement) {
    const auto* sealed = dynamic_cast<const SealedCode*>(&code);
    if (flags != 0 || sealed == nullptr) return invalidFlags;
    auto identity = seal::readSeal(sealed->path);
    if (!identity) return unsignedCode;
    requirement = std::make_unique<SealRequirement>(std::move(*identity));
    return 0;
}

int SystemPlatform::staticCodeCheckValidity(const StaticCode& code, std::uint32_t flags,
                                            const Requirement& requirement) {
    const auto* sealed = dynamic_cast<const SealedCode*>(&code);
    const auto* required = dynamic_cast<const SealRequirement*>(&requirement);
    if ((flags & ~validityFlags) != 0 || sealed == nullptr || required == nullptr) return invalidFlags;
    // The seal covers every item, nested code included, and has one
    // architecture, so each check is the whole check.
    const auto identity = seal::verifyBundle(sealed->path);
    if (!identity) return invalidSeal;
    return *identity == required->identity ? 0 : requirementUnmet;
}

}  // namespace platform
