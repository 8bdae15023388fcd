// Starting the helper programs that the stand-ins build on: by absolute path,
// with an argument vector, never through a shell.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace standin {

// Runs `argv` (argv[0] the helper's absolute path) and waits for it; true
// only for a normal exit with status 0. The helper gets no descriptor beyond
// the standard streams, so one that stays behind (a mount daemon) holds none
// of our caller's pipes. A standard stream that we lack, or that would close
// at exec, reaches it as /dev/null: otherwise the helper's first open lands on
// that descriptor, and a mount daemon that later puts /dev/null on its
// standard streams loses the image it opened.
inline bool runHelper(std::vector<std::string> argv) {
    // An ignored SIGCHLD, inherited from whoever started us, would have the
    // helper reaped unseen and its status lost.
    ::signal(SIGCHLD, SIG_DFL);
    std::vector<char*> pointers;
    for (auto& argument : argv) pointers.push_back(argument.data());
    pointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int stream = 0; stream <= 2; ++stream) {
        const int flags = ::fcntl(stream, F_GETFD);
        if (flags < 0 || (flags & FD_CLOEXEC) != 0)
            posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", O_RDWR, 0);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", pointers[0], std::strerror(error));
        return false;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace standin
