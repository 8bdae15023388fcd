#include "platform/system.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {

Platform& system() {
    static SystemPlatform platform;
    return platform;
}

Instant SystemPlatform::now() { return std::chrono::steady_clock::now(); }

int SystemPlatform::kill(int pid, int signal) { return ::kill(pid, signal); }

int SystemPlatform::usleep(unsigned microseconds) { return ::usleep(microseconds); }

void SystemPlatform::exit(int status) { std::exit(status); }

}  // namespace platform
