// The real platform. Its members are defined across the *_posix, *_linux and
// *_mac files, so that each OS supplies only what differs.
#pragma once

#include <type_traits>

#include "platform/platform.hpp"

namespace platform {

class SystemFileManager final : public FileManager {
public:
    Url itemReplacementDirectory(const Url& appropriateFor) override;
    void createDirectory(const Url& url) override;
    void removeItem(const Url& url) override;
};

class SystemPlatform final : public Platform {
public:
    FileManager& defaultManager() override { return files_; }
    Url fileURLWithPath(std::string_view path) override;
    Url resolvingSymlinksInPath(const Url& url) override;
    Data contentsOf(const Url& url) override;
    Digest sha256(std::span<const std::uint8_t> bytes) override;
    std::unique_ptr<Bundle> bundle(const Url& url) override;
    bool canonicallyEqual(std::string_view a, std::string_view b) override;
    int staticCodeCreateWithPath(const Url& url, std::uint32_t flags,
                                 std::unique_ptr<StaticCode>& code) override;
    int codeCopyDesignatedRequirement(const StaticCode& code, std::uint32_t flags,
                                      std::unique_ptr<Requirement>& requirement) override;
    int staticCodeCheckValidity(const StaticCode& code, std::uint32_t flags,
                                const Requirement& requirement) override;
    std::unique_ptr<Task> task() override;
    Instant now() override;
    int kill(int pid, int signal) override;
    int usleep(unsigned microseconds) override;
    [[noreturn]] void exit(int status) override;
    int renamex_np(const char* from, const char* to, unsigned flags) override;

private:
    SystemFileManager files_;
};

// Throws Error naming `what` and the current errno.
[[noreturn]] void throwErrno(const std::string& what);

// True when `path` itself is a directory, not a link to one. Only such a path
// is code or opens as a bundle: what is checked must be what gets installed.
bool isDirectoryItself(const std::string& path);

// Runs `read(context, bytes)` over mapped bytes. A fault on a page of `bytes`
// meanwhile (the file shrank under its mapping, or its volume failed) becomes
// an Error; any other fault stays fatal. A fault leaves `read` without a
// return, so it must hold nothing that needs unwinding.
using MappedRead = void (*)(void* context, std::span<const std::uint8_t> bytes);
void readMapped(std::span<const std::uint8_t> bytes, MappedRead read, void* context);

template <class Read>
void readMapped(std::span<const std::uint8_t> bytes, Read&& read) {
    using Callable = std::remove_reference_t<Read>;
    readMapped(
        bytes, [](void* context, std::span<const std::uint8_t> piece) { (*static_cast<Callable*>(context))(piece); },
        &read);
}

}  // namespace platform
