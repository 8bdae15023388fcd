// A fake platform for unit tests of the updater. It records every call that
// touches the world, in order, and can make any single call fail.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace fake {

// What the fake's exit throws, so that a test sees the status.
struct Exit {
    int status;
};

enum class Mode {
    status,  // a tool runs and exits with status 1; any other call gives its failure
    error,   // a tool cannot be started
    empty,   // a code-signing call gives status 0 but hands out no object
};

class FakePlatform final : public platform::Platform, public platform::FileManager {
public:
    FakePlatform();

    // The `occurrence`-th call whose record begins with `prefix` fails.
    void fail(std::string prefix, int occurrence = 1, Mode mode = Mode::status);

    // Every call in order, e.g. "createDirectory /tmp/r1/volume",
    // "start /sys/usr/bin/hdiutil detach /tmp/r1/volume", "renamex_np A B 2".
    std::vector<std::string> calls;
    // The records after the first one that begins with `prefix`.
    std::vector<std::string> callsAfter(const std::string& prefix) const;
    bool called(const std::string& prefix) const;

    // The world: what stands at each path ("old", "new", "dir", ...).
    std::map<std::string, std::string> items;
    // File contents for contentsOf.
    std::map<std::string, std::string> contents;
    // Bundles by the label of what stands at the path: absent means no
    // bundle opens; nullopt means one without an information dictionary.
    std::map<std::string, std::optional<std::map<std::string, std::string>>> bundles;
    // Signed code by label: the signer; "" means code without a requirement.
    std::map<std::string, std::string> signers;
    // The label of what stands at `path`, or "".
    std::string at(const std::string& path) const;
    // Runs for each tool that starts; gives its exit status (default 0).
    std::function<int(const std::vector<std::string>& argv)> tool;
    // Results of successive probes; an empty queue probes as gone (-1).
    std::deque<int> probes;
    // The clock; usleep moves it on, and so does each reading by `tick`.
    platform::Instant clock{};
    std::chrono::microseconds tick{0};
    // When set, how far each pause moves the clock in place of its length.
    std::optional<std::chrono::microseconds> pause;
    // Objects handed out and not yet released.
    int live = 0;
    // When set, each release is recorded too, as "release code", "release
    // requirement", "release bundle", "release dictionary" or "release task".
    bool recordReleases = false;

    // platform::Platform
    platform::FileManager& defaultManager() override { return *this; }
    platform::Url fileURLWithPath(std::string_view path) override;
    platform::Url resolvingSymlinksInPath(const platform::Url& url) override;
    platform::Data contentsOf(const platform::Url& url) override;
    platform::Digest sha256(std::span<const std::uint8_t> bytes) override;
    std::unique_ptr<platform::Bundle> bundle(const platform::Url& url) override;
    bool canonicallyEqual(std::string_view a, std::string_view b) override;
    int staticCodeCreateWithPath(const platform::Url& url, std::uint32_t flags,
                                 std::unique_ptr<platform::StaticCode>& code) override;
    int codeCopyDesignatedRequirement(const platform::StaticCode& code, std::uint32_t flags,
                                      std::unique_ptr<platform::Requirement>& requirement) override;
    int staticCodeCheckValidity(const platform::StaticCode& code, std::uint32_t flags,
                                const platform::Requirement& requirement) override;
    std::unique_ptr<platform::Task> task() override;
    platform::Instant now() override;
    int kill(int pid, int signal) override;
    int usleep(unsigned microseconds) override;
    [[noreturn]] void exit(int status) override;
    int renamex_np(const char* from, const char* to, unsigned flags) override;

    // platform::FileManager
    platform::Url itemReplacementDirectory(const platform::Url& appropriateFor) override;
    void createDirectory(const platform::Url& url) override;
    void removeItem(const platform::Url& url) override;

    // Records the call; true when it is to fail, with the mode in `mode`.
    bool record(std::string call, Mode* mode = nullptr);

private:
    struct Planned {
        std::string prefix;
        int occurrence;
        Mode mode;
        int seen = 0;
    };
    std::vector<Planned> planned_;
    int replacements_ = 0;
};

// A standard world for one update: installed bundle, image, tools that
// mount, copy and detach by moving labels in `items`.
struct Road {
    static constexpr const char* installed = "/Games/QUILLMERE.app";
    static constexpr const char* self = "/Games/QUILLMERE.app/Contents/MacOS/QuillmereUpdate";
    static constexpr const char* image = "/Downloads/QUILLMERE.dmg";
    static constexpr const char* version = "2.0";

    explicit Road(FakePlatform& fake);
    // The arguments of a run as the game would start it.
    std::vector<std::string> arguments(std::string pid = "4242") const;
    // Sets the updater's globals as the entry would, without waiting.
    void enter() const;
    std::string digest;
    FakePlatform& fake;
};

}  // namespace fake
