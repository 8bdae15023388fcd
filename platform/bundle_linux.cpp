#include "platform/system.hpp"
#include "platform/plist_linux.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

// Far above any real information dictionary; a hostile one cannot eat memory.
constexpr off_t infoLimit = off_t{8} << 20;

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// The bytes of BUNDLE/Contents/Info.plist when it is a regular file of a
// sane size, reached through no link inside the bundle (the seal covers a
// link, not what it points to); none otherwise. Never blocks on a FIFO.
std::optional<std::string> infoBytes(const std::string& bundlePath) {
    const Descriptor root(::open(bundlePath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) return std::nullopt;
    const Descriptor contents(::openat(root.get(), "Contents", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (contents.get() < 0) return std::nullopt;
    const Descriptor file(::openat(contents.get(), "Info.plist", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > infoLimit) return std::nullopt;
    std::string bytes;
    char buffer[1 << 16];
    for (;;) {
        const auto n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (static_cast<off_t>(bytes.size()) > infoLimit) return std::nullopt;
    }
    return bytes;
}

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
    const auto bytes = infoBytes(bundlePath);
    if (!bytes || bytes->empty()) return nullptr;
    plist_t root = nullptr;
    plist_from_memory(bytes->data(), static_cast<uint32_t>(bytes->size()), &root);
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
