// The tool runner on real tools: how each end of a tool is reported, what the
// tool receives and what it shares with the updater.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.hpp"
#include "tests/support/scratch.hpp"
#include "updater/updater.hpp"

namespace {

using namespace std::chrono_literals;

enum class Outcome { success, command, otherFailure, platformError };

const char* name(Outcome outcome) {
    switch (outcome) {
        case Outcome::success: return "success";
        case Outcome::command: return "command";
        case Outcome::otherFailure: return "another Failure";
        case Outcome::platformError: return "platform error";
    }
    return "?";
}

Outcome outcomeOf(const std::string& tool, std::vector<std::string> arguments = {}) {
    try {
        updater::run(tool, std::move(arguments));
        return Outcome::success;
    } catch (updater::Failure failure) {
        return failure == updater::Failure::command ? Outcome::command : Outcome::otherFailure;
    } catch (const platform::Error&) {
        return Outcome::platformError;
    }
}

bool waitFor(const std::string& path, std::chrono::milliseconds limit = 10s) {
    for (auto waited = 0ms; waited < limit; waited += 10ms) {
        if (scratch::exists(path)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return scratch::exists(path);
}

// Kills the process whose id a tool wrote to `pidFile`, once it is there.
std::thread killWhenStarted(const std::string& pidFile, int signal) {
    return std::thread([pidFile, signal] {
        if (waitFor(pidFile)) ::kill(std::stoi(scratch::readFile(pidFile)), signal);
    });
}

// Points one of our descriptors at a file for the object's life.
class Redirect {
public:
    Redirect(int fd, const std::string& path, int flags) : fd_(fd) {
        std::fflush(nullptr);
        saved_ = ::dup(fd);
        const int file = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
        if (saved_ < 0 || file < 0 || ::dup2(file, fd) < 0) std::abort();
        ::close(file);
    }
    ~Redirect() {
        std::fflush(nullptr);
        ::dup2(saved_, fd_);
        ::close(saved_);
    }
    Redirect(const Redirect&) = delete;
    Redirect& operator=(const Redirect&) = delete;

private:
    int fd_;
    int saved_;
};

class Run : public ::testing::Test {
protected:
    void SetUp() override { updater::os = &platform::system(); }

    // A shell script in the scratch directory.
    std::string tool(const std::string& file, const std::string& body, unsigned mode = 0755) {
        scratch::writeFile(dir / file, "#!/bin/sh\n" + body, mode);
        return dir / file;
    }

    scratch::Dir dir;
};

TEST_F(Run, SucceedsOnlyOnANormalExitWithStatusZeroAndWaitsForTheEnd) {
    for (const int status : {0, 1, 2, 255}) {
        SCOPED_TRACE(status);
        const std::string ended = dir / ("ended" + std::to_string(status));
        // It ends late, so a runner that did not wait would miss the marker.
        const auto script = tool("exit" + std::to_string(status),
                                 "sleep 0.2\n: > '" + ended + "'\nexit " + std::to_string(status) + "\n");
        EXPECT_STREQ(name(outcomeOf(script)), name(status == 0 ? Outcome::success : Outcome::command));
        EXPECT_TRUE(scratch::exists(ended));
    }
    EXPECT_STREQ(name(outcomeOf("/bin/true")), name(Outcome::success));
    EXPECT_STREQ(name(outcomeOf("/bin/false")), name(Outcome::command));
}

TEST_F(Run, AToolKilledWhileItRunsIsACommandFailure) {
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal);
        const std::string pidFile = dir / ("pid" + std::to_string(signal));
        const auto script = tool("sleeper", "echo $$ > '" + pidFile + ".partial'\nmv '" + pidFile + ".partial' '" +
                                                pidFile + "'\nexec sleep 30\n");
        auto killer = killWhenStarted(pidFile, signal);
        EXPECT_STREQ(name(outcomeOf(script)), name(Outcome::command));
        killer.join();
    }
}

TEST_F(Run, AToolThatCannotStartGivesThePlatformErrorAndRunsNothing) {
    const std::string ran = dir / "ran";
    const std::string body = ": > '" + ran + "'\n";
    scratch::writeFile(dir / "no-interpreter", "#!/no/such/shell\n" + body, 0755);
    // Executable, but no program format: only a shell would make something of it.
    scratch::writeFile(dir / "no-format", body, 0755);
    scratch::makeDirs(dir / "a-directory");
    const struct {
        const char* what;
        std::string path;
    } cases[] = {
        {"no file", dir / "missing"},
        {"no execute permission", tool("not-executable", body, 0644)},
        {"no interpreter", dir / "no-interpreter"},
        {"no program format", dir / "no-format"},
        {"a directory", dir / "a-directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_STREQ(name(outcomeOf(c.path, {"argument"})), name(Outcome::platformError));
        EXPECT_FALSE(scratch::exists(ran));
    }
}

TEST_F(Run, EachArgumentArrivesAloneUnchangedAndInOrder) {
    // The tool writes its argument count, then each argument on a line.
    const std::string record = dir / "arguments";
    const auto script = tool("record", "{ echo $#; printf '%s\\n' \"$@\"; } > '" + record + "'\n");
    // Something for a wildcard to match, were anything expanding it.
    scratch::writeFile(dir / "match-me", "");
    const std::vector<std::vector<std::string>> lists = {
        {},
        {"two words", "  padded  ", "tab\there", ""},
        {"\"double\"", "'single'", "unbalanced\"", "back\\slash"},
        {"*", dir.path() + "/*", "$HOME", "${PATH}", "$(echo no)", "`echo no`", "~", "~/x", "~root"},
        {"-n", "--args", "--", ";", "|", "&&", "> file", "#comment", "multi\nline"},
    };
    for (const auto& arguments : lists) {
        std::string expected = std::to_string(arguments.size()) + "\n";
        for (const auto& argument : arguments) expected += argument + "\n";
        if (arguments.empty()) expected += "\n";  // printf with no argument still prints one line
        std::filesystem::remove(record);
        ASSERT_STREQ(name(outcomeOf(script, arguments)), name(Outcome::success));
        EXPECT_EQ(scratch::readFile(record), expected);
    }
}

TEST_F(Run, TheToolSharesOurEnvironmentDirectoryAndStandardStreams) {
    const auto script = tool("share", "printf '%s|%s|' \"$QUILLMERE_RUN_TEST\" \"$(pwd -P)\"\ncat\nprintf err >&2\n");
    scratch::writeFile(dir / "in", "input");
    const std::string where = std::filesystem::canonical(dir.path());
    const auto before = std::filesystem::current_path();
    ASSERT_EQ(::setenv("QUILLMERE_RUN_TEST", "a value $x *", 1), 0);
    Outcome outcome;
    {
        std::filesystem::current_path(dir.path());
        Redirect in(0, dir / "in", O_RDONLY);
        Redirect out(1, dir / "out", O_WRONLY | O_CREAT | O_TRUNC);
        Redirect err(2, dir / "err", O_WRONLY | O_CREAT | O_TRUNC);
        outcome = outcomeOf(script);
    }
    std::filesystem::current_path(before);
    ::unsetenv("QUILLMERE_RUN_TEST");
    EXPECT_STREQ(name(outcome), name(Outcome::success));
    EXPECT_EQ(scratch::readFile(dir / "out"), "a value $x *|" + where + "|input");
    EXPECT_EQ(scratch::readFile(dir / "err"), "err");
}

// The game that starts us may leave signals ignored, and that is inherited:
// an ignored SIGCHLD must not lose the tool's status, and the tool itself
// starts with default handling.
TEST_F(Run, ReportsTheToolsEndWhateverSignalHandlingItInherited) {
    struct sigaction ignore {}, savedChild {}, savedTerm {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &savedChild), 0);
    ASSERT_EQ(::sigaction(SIGTERM, &ignore, &savedTerm), 0);

    const Outcome failing = outcomeOf(tool("fail", "exit 3\n"));
    // Ignored SIGCHLD again: it is ours to set, whatever run did with it.
    ::sigaction(SIGCHLD, &ignore, nullptr);
    const Outcome passing = outcomeOf("/bin/true");
    ::sigaction(SIGCHLD, &ignore, nullptr);
    const std::string pidFile = dir / "pid";
    auto killer = killWhenStarted(pidFile, SIGTERM);
    const Outcome killed =
        outcomeOf(tool("sleeper", "echo $$ > '" + pidFile + ".partial'\nmv '" + pidFile + ".partial' '" + pidFile +
                                      "'\nexec sleep 5\n"));
    killer.join();

    ::sigaction(SIGCHLD, &savedChild, nullptr);
    ::sigaction(SIGTERM, &savedTerm, nullptr);
    EXPECT_STREQ(name(failing), name(Outcome::command));
    EXPECT_STREQ(name(passing), name(Outcome::success));
    EXPECT_STREQ(name(killed), name(Outcome::command));
}

}  // namespace
