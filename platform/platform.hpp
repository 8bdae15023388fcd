// The operating-system services that the updater relies on, as contracts.
// One implementation per OS lives beside this header; tests use a fake.
// No OS or library type appears here.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/url.hpp"

namespace platform {

// What a platform operation throws when it fails. Nobody reads what it holds.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A whole file's content: a mapping of it or a copy, released with the object.
class Data {
public:
    Data() = default;
    explicit Data(std::vector<std::uint8_t> copy);
    Data(const std::uint8_t* bytes, std::size_t size, std::function<void()> release);
    Data(Data&& other) noexcept;
    Data& operator=(Data&& other) noexcept;
    Data(const Data&) = delete;
    Data& operator=(const Data&) = delete;
    ~Data();

    std::span<const std::uint8_t> bytes() const { return {bytes_, size_}; }
    void reset();

private:
    std::vector<std::uint8_t> copy_;
    const std::uint8_t* bytes_ = nullptr;
    std::size_t size_ = 0;
    std::function<void()> release_;
};

using Digest = std::array<std::uint8_t, 32>;
using Instant = std::chrono::steady_clock::time_point;

// The shared file manager.
class FileManager {
public:
    virtual ~FileManager() = default;
    // A new, empty, private directory for this call alone, on the file system
    // of `appropriateFor`, so that an exchange rename with it can succeed.
    virtual Url itemReplacementDirectory(const Url& appropriateFor) = 0;
    // One directory, no intermediates; fails when something stands there.
    virtual void createDirectory(const Url& url) = 0;
    // The item and, for a directory, everything below it.
    virtual void removeItem(const Url& url) = 0;
};

// An information dictionary keyed by text.
class InfoDictionary {
public:
    virtual ~InfoDictionary() = default;
    // The value under `key` when it is present and is text.
    virtual std::optional<std::string> text(std::string_view key) const = 0;
};

class Bundle {
public:
    virtual ~Bundle() = default;
    // None when the bundle has no readable information dictionary.
    virtual std::unique_ptr<InfoDictionary> infoDictionary() const = 0;
};

// Code-signing objects; their content belongs to the platform.
class StaticCode {
public:
    virtual ~StaticCode() = default;
};
class Requirement {
public:
    virtual ~Requirement() = default;
};

inline constexpr std::uint32_t checkAllArchitectures = 1;
inline constexpr std::uint32_t checkNestedCode = 8;

// A child process, set up, started and waited for once.
class Task {
public:
    virtual ~Task() = default;
    virtual void setExecutableURL(const Url& executable) = 0;
    virtual void setArguments(std::vector<std::string> arguments) = 0;
    // Throws Error when the executable cannot be started.
    virtual void launch() = 0;
    virtual void waitUntilExit() = 0;
    // The exit status, or the number of the signal that ended the process.
    virtual int terminationStatus() const = 0;
};

inline constexpr unsigned renameSwap = 2;

class Platform {
public:
    virtual ~Platform() = default;

    virtual FileManager& defaultManager() = 0;

    // A relative path counts from the working directory; "" counts as ".".
    virtual Url fileURLWithPath(std::string_view path) = 0;
    // Every symbolic link along the path replaced by its target.
    virtual Url resolvingSymlinksInPath(const Url& url) = 0;

    // The whole file, mapped where that is safe; throws Error when unreadable.
    virtual Data contentsOf(const Url& url) = 0;
    virtual Digest sha256(std::span<const std::uint8_t> bytes) = 0;

    // None when no bundle opens at `url`.
    virtual std::unique_ptr<Bundle> bundle(const Url& url) = 0;
    // Equality of texts under Unicode canonical equivalence.
    virtual bool canonicallyEqual(std::string_view a, std::string_view b) = 0;

    // Code signing; each gives 0 on success, another status otherwise.
    virtual int staticCodeCreateWithPath(const Url& url, std::uint32_t flags,
                                         std::unique_ptr<StaticCode>& code) = 0;
    virtual int codeCopyDesignatedRequirement(const StaticCode& code, std::uint32_t flags,
                                              std::unique_ptr<Requirement>& requirement) = 0;
    virtual int staticCodeCheckValidity(const StaticCode& code, std::uint32_t flags,
                                        const Requirement& requirement) = 0;

    virtual std::unique_ptr<Task> task() = 0;

    virtual Instant now() = 0;
    virtual int kill(int pid, int signal) = 0;
    virtual int usleep(unsigned microseconds) = 0;
    [[noreturn]] virtual void exit(int status) = 0;
    // Exchanges two existing items atomically with `renameSwap`; 0 on success.
    virtual int renamex_np(const char* from, const char* to, unsigned flags) = 0;
};

// The platform of the machine the program runs on.
Platform& system();

}  // namespace platform
