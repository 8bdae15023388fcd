// The relaunch end to end: launch, the built open stand-in and a real game.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "platform/platform.hpp"
#include "tests/support/bundles.hpp"
#include "tests/support/scratch.hpp"
#include "updater/updater.hpp"

namespace {

using namespace std::chrono_literals;

bool waitFor(const std::string& path, std::chrono::milliseconds limit = 10s) {
    for (auto waited = 0ms; waited < limit; waited += 10ms) {
        if (scratch::exists(path)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return scratch::exists(path);
}

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

const char* failureOf(const std::string& outcome) {
    try {
        updater::launch(outcome);
        return "none";
    } catch (updater::Failure failure) {
        return failure == updater::Failure::command ? "command" : "another Failure";
    } catch (const platform::Error&) {
        return "platform error";
    }
}

bundles::Info named(std::optional<std::string> executable) {
    bundles::Info info;
    info.executable = std::move(executable);
    return info;
}

class Launch : public ::testing::Test {
protected:
    void SetUp() override { updater::os = &platform::system(); }
    // Games that wait for this file end once it is there, also after a failure.
    void TearDown() override { scratch::writeFile(stop(), ""); }

    std::string stop() const { return dir / "stop"; }
    // Waits for the stop file, for at most 30 seconds, and not once the
    // test's folder has gone.
    std::string waitForStop() const {
        return "i=0; while [ ! -e " + quoted(stop()) + " ] && [ -d " + quoted(dir.path()) +
               " ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n";
    }

    // A bundle at `path` running `script`, made the installed bundle.
    void install(const std::string& path, const std::string& script) {
        bundles::Info info;
        info.script = script;
        bundles::writeBundle(path, info);
        updater::current = platform::Url::fromAbsolutePath(path);
    }

    scratch::Dir dir;
};

TEST_F(Launch, TheGameReceivesTheSeparatorAndTheOutcomeAlone) {
    const struct {
        const char* bundle;
        const char* outcome;
    } cases[] = {
        {"Quill Game.app", "--updated"},
        {"with spaces/and 'quotes' $HOME */Q U I L L.app", "--update-failed"},
        {"-n.app", "--args"},
        {"-n/--args/Game.app", "-n"},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bundle);
        // Each row a bundle of its own: launch must start the one installed now.
        const std::string record = dir / ("received" + std::to_string(row++));
        install(dir / c.bundle, bundles::recordingScript(record));
        ASSERT_STREQ(failureOf(c.outcome), "none");
        ASSERT_TRUE(waitFor(record));
        EXPECT_EQ(scratch::readFile(record), std::string("--\n") + c.outcome + "\n");
    }
}

TEST_F(Launch, ASecondInstanceStartsWhileOneRuns) {
    const std::string started = dir / "started";
    install(dir / "Game.app", "#!/bin/sh\necho $$ > " + quoted(started) + ".$$\n" + waitForStop());
    const auto instances = [&] {
        std::map<std::string, std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().filename().string().starts_with("started."))
                found[entry.path()] = scratch::readFile(entry.path());
        return found;
    };

    ASSERT_STREQ(failureOf("--updated"), "none");
    for (int i = 0; i < 1000 && instances().size() < 1; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(instances().size(), 1u);
    const int first = std::stoi(instances().begin()->second);
    ASSERT_EQ(::kill(first, 0), 0);

    ASSERT_STREQ(failureOf("--update-failed"), "none");
    for (int i = 0; i < 1000 && instances().size() < 2; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(instances().size(), 2u);
    EXPECT_EQ(::kill(first, 0), 0);
}

TEST_F(Launch, ABundleWithoutARunnableMainExecutableFailsWithCommand) {
    const std::string ran = dir / "ran";
    const std::string script = "#!/bin/sh\n: > " + quoted(ran) + "\n";
    const struct {
        const char* what;
        std::function<void(const std::string& bundle)> spoil;
    } cases[] = {
        {"no main executable", [](const std::string& b) { std::filesystem::remove(b + "/Contents/MacOS/QUILLMERE"); }},
        {"not executable",
         [](const std::string& b) {
             std::filesystem::permissions(b + "/Contents/MacOS/QUILLMERE", std::filesystem::perms(0644));
         }},
        {"a directory",
         [](const std::string& b) {
             std::filesystem::remove(b + "/Contents/MacOS/QUILLMERE");
             std::filesystem::create_directory(b + "/Contents/MacOS/QUILLMERE");
         }},
        {"its interpreter missing",
         [](const std::string& b) {
             scratch::writeFile(b + "/Contents/MacOS/QUILLMERE", "#!/no/such/shell\n", 0755);
         }},
        {"no name for it", [](const std::string& b) { bundles::writeInfoPlist(b, named(std::nullopt)); }},
        {"a name leading out of MacOS",
         [&](const std::string& b) {
             scratch::writeFile(b + "/Contents/outside", script, 0755);
             bundles::writeInfoPlist(b, named("../outside"));
         }},
        {"no information dictionary", [](const std::string& b) { std::filesystem::remove(b + "/Contents/Info.plist"); }},
        {"no bundle at all", [](const std::string& b) { std::filesystem::remove_all(b); }},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bundle = dir / ("Game " + std::to_string(row++) + ".app");
        install(bundle, script);
        c.spoil(bundle);
        EXPECT_STREQ(failureOf("--updated"), "command");
        EXPECT_FALSE(scratch::exists(ran));
    }
}

// The game must not hold its starter up: it keeps no pipe of ours (so a
// reader of our output sees its end when we end), has its own session and
// runs on after we have gone.
TEST_F(Launch, TheGameIsDetachedAndOutlivesItsCaller) {
    const std::string started = dir / "pid", outlived = dir / "outlived";
    install(dir / "Game.app", "#!/bin/sh\necho $$ > " + quoted(started) + ".partial\nmv " + quoted(started) +
                                  ".partial " + quoted(started) + "\n" + waitForStop() + "[ -e " + quoted(stop()) +
                                  " ] && : > " + quoted(outlived) + "\n");

    // The caller: its output and one more descriptor are pipes that we read.
    int output[2], extra[2];
    ASSERT_EQ(::pipe(output), 0);
    ASSERT_EQ(::pipe(extra), 0);
    const pid_t caller = ::fork();
    ASSERT_GE(caller, 0);
    if (caller == 0) {
        ::dup2(output[1], 1);
        ::dup2(output[1], 2);
        ::close(output[0]);
        ::close(extra[0]);
        try {
            updater::launch("--updated");
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    ::close(output[1]);
    ::close(extra[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(caller, &status, 0), caller);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Once the caller has gone both pipes must end, though the game runs on.
    for (const int fd : {output[0], extra[0]}) {
        pollfd ready{fd, POLLIN, 0};
        char byte;
        const bool ended = ::poll(&ready, 1, 10000) == 1 && ::read(fd, &byte, 1) == 0;
        EXPECT_TRUE(ended) << "a pipe of the caller is still held";
        ::close(fd);
    }

    // What the game holds while it waits for us.
    ASSERT_TRUE(waitFor(started));
    const pid_t game = std::stoi(scratch::readFile(started));
    const std::string proc = "/proc/" + std::to_string(game);
    std::map<int, std::string> targets;
    for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd")) {
        std::error_code closed;  // one may close while we look
        const auto target = std::filesystem::read_symlink(entry.path(), closed);
        if (!closed) targets[std::stoi(entry.path().filename())] = target;
    }
    for (const int fd : {0, 1, 2}) EXPECT_EQ(targets[fd], "/dev/null") << "descriptor " << fd;
    for (const auto& [fd, target] : targets) {
        EXPECT_FALSE(target.starts_with("pipe:") || target.starts_with("socket:")) << fd << " -> " << target;
    }

    // stat: pid (name) state ppid pgrp session ...
    const std::string line = scratch::readFile(proc + "/stat");
    std::istringstream fields(line.substr(line.rfind(')') + 1));
    std::string state;
    pid_t parent = 0, group = 0, session = 0;
    fields >> state >> parent >> group >> session;
    EXPECT_EQ(session, game);
    EXPECT_NE(session, ::getsid(0));

    EXPECT_EQ(::kill(game, 0), 0) << "the game did not outlive its caller";
    scratch::writeFile(stop(), "");
    EXPECT_TRUE(waitFor(outlived));
}

}  // namespace
