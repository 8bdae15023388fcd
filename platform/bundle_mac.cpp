#include "platform/cf_mac.hpp"
#include "platform/system.hpp"

namespace platform {
namespace {

class CFInfoDictionary final : public InfoDictionary {
public:
    explicit CFInfoDictionary(cf::Owned<CFDictionaryRef> dictionary) : dictionary_(std::move(dictionary)) {}

    std::optional<std::string> text(std::string_view key) const override {
        const auto name = cf::string(key);
        if (!name) return std::nullopt;
        // Got, not copied: the dictionary keeps the value.
        const void* value = CFDictionaryGetValue(dictionary_.get(), name.get());
        if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) return std::nullopt;
        return cf::utf8(static_cast<CFStringRef>(value));
    }

private:
    cf::Owned<CFDictionaryRef> dictionary_;
};

class CFBundleHandle final : public Bundle {
public:
    explicit CFBundleHandle(cf::Owned<CFBundleRef> bundle) : bundle_(std::move(bundle)) {}

    std::unique_ptr<InfoDictionary> infoDictionary() const override {
        const CFDictionaryRef info = CFBundleGetInfoDictionary(bundle_.get());
        if (info == nullptr) return nullptr;
        // The bundle owns what it gives; our own hold lets the dictionary
        // outlive the bundle.
        cf::Owned<CFDictionaryRef> held(static_cast<CFDictionaryRef>(CFRetain(info)));
        return std::make_unique<CFInfoDictionary>(std::move(held));
    }

private:
    cf::Owned<CFBundleRef> bundle_;
};

}  // namespace

std::unique_ptr<Bundle> SystemPlatform::bundle(const Url& url) {
    // CFBundleCreate resolves a link at the path; only a directory itself opens.
    if (!isDirectoryItself(url.path())) return nullptr;
    const auto location = cf::directoryURL(url);
    if (!location) return nullptr;
    cf::Owned<CFBundleRef> opened(CFBundleCreate(kCFAllocatorDefault, location.get()));
    if (!opened) return nullptr;
    return std::make_unique<CFBundleHandle>(std::move(opened));
}

}  // namespace platform
