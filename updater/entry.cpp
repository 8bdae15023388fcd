// The entry: the command line, the installed bundle, the wait for the game to
// quit, and the outcome as the exit status.
#include <chrono>
#include <cstdint>

#include "updater/updater.hpp"

namespace updater {

platform::Platform* os = nullptr;
platform::FileManager* files = nullptr;
std::vector<std::string> args;
platform::Url current;
platform::Instant deadline;

std::optional<int> parsePid(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > std::int64_t{INT32_MAX} + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) return std::nullopt;
    return static_cast<int>(value);
}

namespace {

// Returns only once the game is gone; a game alive at the deadline ends the run.
void wait(int pid) {
    using namespace std::chrono_literals;
    deadline = os->now() + 60s;
    while (os->kill(pid, 0) == 0) {
        if (os->now() >= deadline) os->exit(1);
        os->usleep(100000);
    }
}

}  // namespace

int entry(platform::Platform& platform, std::vector<std::string> arguments) {
    os = &platform;
    files = &os->defaultManager();
    args = std::move(arguments);
    if (args.empty()) os->exit(1);

    current = os->resolvingSymlinksInPath(os->fileURLWithPath(args[0]))
                  .deletingLastPathComponent()
                  .deletingLastPathComponent()
                  .deletingLastPathComponent();
    if (args.size() != 5) os->exit(1);
    if (current.pathExtension() != "app") os->exit(1);
    const auto pid = parsePid(args[4]);
    if (!pid || *pid <= 1) os->exit(1);

    wait(*pid);

    try {
        apply();
        return 0;
    } catch (...) {
        // Whatever failed, the game is told so.
    }
    try {
        launch("--update-failed");
    } catch (...) {
    }
    os->exit(1);
    return 1;  // not reached: exit does not return
}

}  // namespace updater
