// Code signing through the Security framework. Its objects are held by
// cf::Owned, so each is released on every path, a throw included.
#include <Security/Security.h>

#include "platform/cf_mac.hpp"
#include "platform/system.hpp"

namespace platform {
namespace {

// Ours, for what the framework cannot report: no object beside status 0, or
// an object from elsewhere. Callers only tell 0 from the rest.
constexpr int noObject = -1;

static_assert(checkAllArchitectures == kSecCSCheckAllArchitectures);
static_assert(checkNestedCode == kSecCSCheckNestedCode);

struct MacStaticCode final : StaticCode {
    explicit MacStaticCode(cf::Owned<SecStaticCodeRef> ref) : ref(std::move(ref)) {}
    cf::Owned<SecStaticCodeRef> ref;
};

struct MacRequirement final : Requirement {
    explicit MacRequirement(cf::Owned<SecRequirementRef> ref) : ref(std::move(ref)) {}
    cf::Owned<SecRequirementRef> ref;
};

}  // namespace

int SystemPlatform::staticCodeCreateWithPath(const Url& url, std::uint32_t flags,
                                             std::unique_ptr<StaticCode>& code) {
    // The framework resolves a link at the path; a link is no code of ours.
    if (!isDirectoryItself(url.path())) return noObject;
    const auto location = cf::directoryURL(url);
    if (!location) return noObject;
    cf::Owned<SecStaticCodeRef> created;
    const OSStatus status = SecStaticCodeCreateWithPath(location.get(), flags, created.out());
    if (status != errSecSuccess) return status;
    if (!created) return noObject;
    code = std::make_unique<MacStaticCode>(std::move(created));
    return 0;
}

int SystemPlatform::codeCopyDesignatedRequirement(const StaticCode& code, std::uint32_t flags,
                                                  std::unique_ptr<Requirement>& requirement) {
    const auto* mac = dynamic_cast<const MacStaticCode*>(&code);
    if (mac == nullptr) return noObject;
    cf::Owned<SecRequirementRef> copied;
    const OSStatus status = SecCodeCopyDesignatedRequirement(mac->ref.get(), flags, copied.out());
    if (status != errSecSuccess) return status;
    if (!copied) return noObject;
    requirement = std::make_unique<MacRequirement>(std::move(copied));
    return 0;
}

int SystemPlatform::staticCodeCheckValidity(const StaticCode& code, std::uint32_t flags,
                                            const Requirement& requirement) {
    const auto* mac = dynamic_cast<const MacStaticCode*>(&code);
    const auto* required = dynamic_cast<const MacRequirement*>(&requirement);
    if (mac == nullptr || required == nullptr) return noObject;
    return SecStaticCodeCheckValidity(mac->ref.get(), flags, required->ref.get());
}

}  // namespace platform
