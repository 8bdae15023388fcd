#include "platform/system.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace platform {
namespace {

class PosixTask final : public Task {
public:
    void setExecutableURL(const Url& executable) override { executable_ = executable.path(); }
    void setArguments(std::vector<std::string> arguments) override { arguments_ = std::move(arguments); }

    void launch() override {
        std::vector<char*> argv;
        argv.push_back(executable_.data());
        for (auto& argument : arguments_) argv.push_back(argument.data());
        argv.push_back(nullptr);

        // A SIGCHLD that the game left ignored would be inherited by us and
        // would make the kernel reap the tool unseen, losing its status.
        struct sigaction reap {};
        reap.sa_handler = SIG_DFL;
        sigemptyset(&reap.sa_mask);
        if (::sigaction(SIGCHLD, &reap, nullptr) != 0) throw Error(std::string("sigaction: ") + std::strerror(errno));

        // The tool starts with default signal handling and nothing blocked,
        // whatever our starter left ignored or masked; an ignored SIGCHLD or
        // SIGPIPE would change how the tool itself behaves.
        posix_spawnattr_t attributes;
        if (const int error = ::posix_spawnattr_init(&attributes); error != 0)
            throw Error(std::string("spawn attributes: ") + std::strerror(error));
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        ::posix_spawnattr_setsigmask(&attributes, &none);
        ::posix_spawnattr_setsigdefault(&attributes, &all);
        ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        // posix_spawn, not posix_spawnp: the path alone names the tool. It
        // reports a failed exec (no file, no permission) as its result.
        // Streams, environment and directory are ours.
        const int error = ::posix_spawn(&pid_, executable_.c_str(), nullptr, &attributes, argv.data(), environ);
        ::posix_spawnattr_destroy(&attributes);
        if (error != 0) throw Error("start " + executable_ + ": " + std::strerror(error));
    }

    void waitUntilExit() override {
        while (::waitpid(pid_, &status_, 0) < 0) {
            if (errno != EINTR) throw Error(std::string("wait: ") + std::strerror(errno));
        }
    }

    int terminationStatus() const override {
        if (WIFEXITED(status_)) return WEXITSTATUS(status_);
        if (WIFSIGNALED(status_)) return WTERMSIG(status_);
        return -1;
    }

private:
    std::string executable_;
    std::vector<std::string> arguments_;
    pid_t pid_ = -1;
    int status_ = -1;
};

}  // namespace

std::unique_ptr<Task> SystemPlatform::task() { return std::make_unique<PosixTask>(); }

}  // namespace platform
