// Stand-in for the system's "open -n BUNDLE --args ARG...": starts a new
// instance of the bundle's main executable with the arguments after "--args",
// detached from us, and exits 0 once it runs. It never waits for it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/plist_linux.hpp"

extern char** environ;

namespace {

int refuse(const char* why, const std::string& what = "") {
    std::fprintf(stderr, "open: %s%s%s\n", why, what.empty() ? "" : ": ", what.c_str());
    return 1;
}

std::string absolute(const std::string& path) {
    if (path.front() == '/') return path;
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return "";
        buffer.resize(buffer.size() * 2);
    }
    return std::string(buffer.data()) + "/" + path;
}

}  // namespace

int main(int argc, char** argv) {
    // Only "-n BUNDLE --args ...": everything after "--args" belongs to the program.
    if (argc < 4 || std::strcmp(argv[1], "-n") != 0 || std::strcmp(argv[3], "--args") != 0 || argv[2][0] == '\0')
        return refuse("usage: open -n BUNDLE --args [ARGUMENT...]");

    // The program starts in "/", so the bundle must be named absolutely first.
    const std::string bundle = absolute(argv[2]);
    if (bundle.empty()) return refuse("no working directory");
    const auto name = platform::mainExecutableName(bundle);
    if (!name) return refuse("no main executable named in", bundle);
    std::string executable = bundle + "/Contents/MacOS/" + *name;

    std::vector<char*> arguments{executable.data()};
    for (int i = 4; i < argc; ++i) arguments.push_back(argv[i]);
    arguments.push_back(nullptr);

    // Detached: its own session, standard streams on /dev/null, none of our
    // other descriptors, default signal handling, so it outlives our caller
    // and holds nothing of it.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawn_file_actions_addchdir_np(&actions, "/");
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // posix_spawn reports a failed exec, so 0 here means the program runs.
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, executable.c_str(), &actions, &attributes, arguments.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return refuse("cannot start", executable + ": " + std::strerror(error));
    return 0;
}
