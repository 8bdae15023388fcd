#include "platform/system.hpp"
#include "platform/plist_linux.hpp"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

namespace platform {
namespace {

class PlistDictionary final : public InfoDictionary {
public:
    explicit PlistDictionary(Plist root) : root_(std::move(root)) {}
    std::optional<std::string> text(std::string_view key) const override {
        return plistText(root_.get(), key);
    }

private:
    Plist root_;
};

class DirectoryBundle final : public Bundle {
public:
    explicit DirectoryBundle(Url url) : url_(std::move(url)) {}
    std::unique_ptr<InfoDictionary> infoDictionary() const override {
        Plist root = readInfoPlist(url_.path());
        if (!root) return nullptr;
        return std::make_unique<PlistDictionary>(std::move(root));
    }

private:
    Url url_;
};

}  // namespace

Plist readInfoPlist(const std::string& bundlePath) {
    std::ifstream in(bundlePath + "/Contents/Info.plist", std::ios::binary);
    if (!in) return nullptr;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || bytes.empty() || bytes.size() > UINT32_MAX) return nullptr;
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    Plist owned(root);
    if (!owned || plist_get_node_type(root) != PLIST_DICT) return nullptr;
    return owned;
}

std::optional<std::string> plistText(plist_t dictionary, std::string_view key) {
    const plist_t value = plist_dict_get_item(dictionary, std::string(key).c_str());
    if (value == nullptr || plist_get_node_type(value) != PLIST_STRING) return std::nullopt;
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(value, &length);
    if (text == nullptr) return std::nullopt;
    return std::string(text, static_cast<std::size_t>(length));
}

std::unique_ptr<Bundle> SystemPlatform::bundle(const Url& url) {
    struct stat st {};
    if (::stat(url.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
    return std::make_unique<DirectoryBundle>(url);
}

}  // namespace platform
