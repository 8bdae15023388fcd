#include "platform/system.hpp"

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
        // posix_spawn, not posix_spawnp: the path alone names the tool. Nothing
        // is changed for the child: streams, environment and directory are ours.
        const int error = ::posix_spawn(&pid_, executable_.c_str(), nullptr, nullptr, argv.data(), environ);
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
