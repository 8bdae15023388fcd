// The real platform, with its probes, process starts and exit recorded, and an
// exit that throws fake::Exit so that a test can run the entry in-process.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "tests/support/fake_platform.hpp"

namespace recording {

class RecordingPlatform final : public platform::Platform {
public:
    std::vector<std::string> calls;  // "kill PID SIG", "start PATH ARGS...", "exit N"

    platform::FileManager& defaultManager() override { return real().defaultManager(); }
    platform::Url fileURLWithPath(std::string_view path) override { return real().fileURLWithPath(path); }
    platform::Url resolvingSymlinksInPath(const platform::Url& url) override { return real().resolvingSymlinksInPath(url); }
    platform::Data contentsOf(const platform::Url& url) override { return real().contentsOf(url); }
    platform::Digest sha256(std::span<const std::uint8_t> bytes) override { return real().sha256(bytes); }
    std::unique_ptr<platform::Bundle> bundle(const platform::Url& url) override { return real().bundle(url); }
    bool canonicallyEqual(std::string_view a, std::string_view b) override { return real().canonicallyEqual(a, b); }
    int staticCodeCreateWithPath(const platform::Url& url, std::uint32_t flags,
                                 std::unique_ptr<platform::StaticCode>& code) override {
        return real().staticCodeCreateWithPath(url, flags, code);
    }
    int codeCopyDesignatedRequirement(const platform::StaticCode& code, std::uint32_t flags,
                                      std::unique_ptr<platform::Requirement>& requirement) override {
        return real().codeCopyDesignatedRequirement(code, flags, requirement);
    }
    int staticCodeCheckValidity(const platform::StaticCode& code, std::uint32_t flags,
                                const platform::Requirement& requirement) override {
        return real().staticCodeCheckValidity(code, flags, requirement);
    }
    std::unique_ptr<platform::Task> task() override;
    platform::Instant now() override { return real().now(); }
    int kill(int pid, int signal) override {
        calls.push_back("kill " + std::to_string(pid) + " " + std::to_string(signal));
        return real().kill(pid, signal);
    }
    int usleep(unsigned microseconds) override { return real().usleep(microseconds); }
    [[noreturn]] void exit(int status) override {
        calls.push_back("exit " + std::to_string(status));
        throw fake::Exit{status};
    }
    int renamex_np(const char* from, const char* to, unsigned flags) override { return real().renamex_np(from, to, flags); }

private:
    static platform::Platform& real() { return platform::system(); }
};

// Runs the entry on `platform`; gives the exit status, by return or by exit.
int enter(RecordingPlatform& platform, std::vector<std::string> arguments);

}  // namespace recording
