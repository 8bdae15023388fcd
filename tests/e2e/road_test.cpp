// The whole road of one update on real files: real sealed bundles, a real
// squashfs image, the real stand-ins, a real game process and the built
// program, each test in a fresh folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "platform/platform.hpp"
#include "tests/support/bundles.hpp"
#include "tests/support/images.hpp"
#include "tests/support/recording_platform.hpp"
#include "tests/support/scratch.hpp"
#include "updater/updater.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Every item of a tree, never through a link: type, mode and content.
using Tree = std::map<std::string, std::string>;

std::string sha256(const std::string& bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    return scratch::hex(platform::system().sha256({data, bytes.size()}));
}

Tree snapshot(const std::string& root) {
    Tree tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const auto status = it->symlink_status();
        std::ostringstream item;
        item << std::oct << static_cast<unsigned>(status.permissions()) << " ";
        if (fs::is_symlink(status)) item << "link " << fs::read_symlink(it->path()).string();
        else if (fs::is_directory(status)) item << "dir";
        else item << "file " << sha256(scratch::readFile(it->path()));
        tree[it->path().lexically_relative(root).string()] = item.str();
    }
    return tree;
}

// A running game: the installed bundle's main executable started with no
// arguments, which plays until it is told to quit. It is reaped the moment
// it ends, so that it never lingers as a zombie that probes as alive.
class Game {
public:
    explicit Game(const std::string& executable) {
        char* argv[] = {const_cast<char*>(executable.c_str()), nullptr};
        if (::posix_spawn(&pid_, executable.c_str(), nullptr, nullptr, argv, environ) != 0)
            throw std::runtime_error("cannot start " + executable);
        reaper_ = std::thread([this] {
            ::waitpid(pid_, nullptr, 0);
            ended_ = true;
        });
    }
    ~Game() {
        if (!ended_) ::kill(pid_, SIGKILL);
        reaper_.join();
    }
    void quit() { ::kill(pid_, SIGTERM); }
    bool running() const { return !ended_ && ::kill(pid_, 0) == 0; }
    std::string pid() const { return std::to_string(pid_); }

private:
    pid_t pid_ = -1;
    std::atomic<bool> ended_{false};
    std::thread reaper_;
};

// One installed game, version 1.0, and an update image beside it.
class Install {
public:
    explicit Install(const std::string& under = "/tmp") : dir(under) {
        scratch::makeDirs(records);
        scratch::makeDirs(dir / "Downloads");
        bundles::makeKey(key);
        makeBundle(installed, "1.0", key);
        old = snapshot(installed);
    }
    ~Install() {
        // A run cut short leaves its mount behind; take it down before the
        // folder goes.
        const auto points = images::mountsUnder(dir.path());
        for (auto it = points.rbegin(); it != points.rend(); ++it) images::unmountAll(*it);
    }

    // A sealed game bundle that carries the updater, as a shipped one does.
    // Its main executable plays when started plainly and, when started with
    // arguments, writes its version and arguments down, one start one file.
    void makeBundle(const std::string& bundle, const std::string& version, const std::string& signer,
                    bool executable = true) {
        bundles::Info info;
        info.version = version;
        info.script = "#!/bin/sh\n"
                      "[ $# -eq 0 ] && exec /bin/sleep 600\n"
                      "printf '%s\\n' " + version + " \"$@\" > '" + records + "/.'$$ && mv '" + records +
                      "/.'$$ '" + records + "/'$$\n";
        bundles::writeBundle(bundle, info);
        fs::copy_file(QUILLMERE_UPDATER, bundle + "/Contents/MacOS/QuillmereUpdate");
        if (!executable) fs::permissions(bundle + "/Contents/MacOS/QUILLMERE", fs::perms(0644));
        bundles::seal(bundle, signer);
    }

    // The image of a new 2.0 bundle; `change` may alter what goes in.
    void makeImage(const std::function<void(const std::string& content)>& change = {}) {
        makeBundle(dir / "content/QUILLMERE.app", "2.0", key);
        if (change) change(dir / "content");
        fresh = fs::exists(dir / "content/QUILLMERE.app") ? snapshot(dir / "content/QUILLMERE.app") : Tree{};
        images::makeImage(dir / "content", image);
    }

    std::string digest() const {
        return sha256(scratch::readFile(image));
    }

    std::vector<std::string> arguments(const std::string& pid) const {
        return {updater, image, digest(), "2.0", pid};
    }

    scratch::Result runUpdater(const std::string& pid) const {
        return scratch::runProgram(updater, arguments(pid));
    }

    // What the relaunched games wrote down, once the first one has; the
    // others, if any, have been started by then and get a moment to write.
    std::vector<std::string> relaunches() const {
        for (int i = 0; i < 100 && fs::is_empty(records); ++i) std::this_thread::sleep_for(50ms);
        std::this_thread::sleep_for(300ms);
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(records))
            if (entry.path().filename().string().front() != '.') found.push_back(scratch::readFile(entry.path()));
        return found;
    }

    // What stands beside the installed bundle, and what is mounted below the folder.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir / "Games"))
            if (entry.path().filename() != "QUILLMERE.app") names.push_back(entry.path().filename());
        for (const auto& point : images::mountsUnder(dir.path())) names.push_back("mount: " + point);
        return names;
    }

    scratch::Dir dir;
    const std::string key = dir / "maker.pem";
    const std::string installed = dir / "Games/QUILLMERE.app";
    const std::string updater = installed + "/Contents/MacOS/QuillmereUpdate";
    const std::string image = dir / "Downloads/QUILLMERE.dmg";
    const std::string records = dir / "relaunched";
    Tree old, fresh;
};

class ValidUpdate : public testing::TestWithParam<const char*> {};

// Also with the game on a second file system: the temporary directory must
// lie beside it for the exchange to work.
TEST_P(ValidUpdate, InstallsTheNewBundleAndStartsItOnceWithUpdated) {
    Install install(GetParam());
    install.makeImage();
    Game game(install.installed + "/Contents/MacOS/QUILLMERE");
    std::thread quitter([&] {
        std::this_thread::sleep_for(300ms);
        game.quit();
    });
    const auto result = install.runUpdater(game.pid());
    quitter.join();

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(snapshot(install.installed), install.fresh);
    EXPECT_EQ(install.relaunches(), std::vector<std::string>{"2.0\n--\n--updated\n"});
    EXPECT_EQ(install.leftovers(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Road, ValidUpdate, testing::Values("/tmp", "/dev/shm"));

TEST(Road, AFailedUpdateRelaunchesTheOldGameWithUpdateFailed) {
    Install install;
    install.makeImage();
    auto arguments = install.arguments(scratch::goneProcess());
    arguments[3] = "2.1";
    const auto result = scratch::runProgram(install.updater, arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(snapshot(install.installed), install.old);
    EXPECT_EQ(install.relaunches(), std::vector<std::string>{"1.0\n--\n--update-failed\n"});
    EXPECT_EQ(install.leftovers(), std::vector<std::string>{});
}

// The game may start us with a standard stream closed; the tools, and what
// they start in turn, must work all the same.
TEST(Road, UpdatesWithAnyStandardStreamClosed) {
    for (const int stream : {0, 1, 2}) {
        SCOPED_TRACE("stream " + std::to_string(stream));
        Install install;
        install.makeImage();
        const auto result =
            scratch::runProgram(install.updater, install.arguments(scratch::goneProcess()), "", stream);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(snapshot(install.installed), install.fresh);
        EXPECT_EQ(install.relaunches(), std::vector<std::string>{"2.0\n--\n--updated\n"});
        EXPECT_EQ(install.leftovers(), std::vector<std::string>{});
    }
}

// `apply` in this process with the real platform, so that the kind of error
// and the tools started can be seen.
TEST(Road, AFailedApplyCleansUpAndLeavesTheInstalledBundleAsItWas) {
    struct Case {
        const char* name;
        std::function<void(Install&)> arrange;
        std::optional<updater::Failure> failure;  // none: a platform error
        bool detached;
    };
    const Case cases[] = {
        {"no bundle at the image's root",
         [](Install& i) { i.makeImage([](const std::string& c) { fs::rename(c + "/QUILLMERE.app", c + "/Other.app"); }); },
         updater::Failure::command, true},
        {"not a squashfs image",
         [](Install& i) {
             scratch::writeFile(i.image, std::string(4096, 'x'));
         },
         updater::Failure::command, false},
        {"sealed by another key",
         [](Install& i) {
             i.makeImage([&](const std::string& c) {
                 bundles::seal(c + "/QUILLMERE.app", bundles::makeKey(i.dir / "stranger.pem"));
             });
         },
         updater::Failure::invalid, true},
        {"another version",
         [](Install& i) {
             i.makeImage([&](const std::string& c) {
                 bundles::Info info;
                 info.version = "2.1";
                 bundles::writeInfoPlist(c + "/QUILLMERE.app", info);
                 bundles::seal(c + "/QUILLMERE.app", i.key);
             });
         },
         updater::Failure::invalid, true},
        {"the bundle on the image is a link to a sealed bundle elsewhere",
         [](Install& i) {
             i.makeImage([&](const std::string& c) {
                 fs::rename(c + "/QUILLMERE.app", i.dir / "elsewhere.app");
                 fs::create_directory_symlink(i.dir / "elsewhere.app", c + "/QUILLMERE.app");
             });
         },
         updater::Failure::invalid, true},
        {"refused by the assessment",
         [](Install& i) {
             i.makeImage([&](const std::string& c) {
                 fs::remove_all(c + "/QUILLMERE.app");
                 i.makeBundle(c + "/QUILLMERE.app", "2.0", i.key, false);
             });
         },
         updater::Failure::command, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Install install;
        c.arrange(install);
        recording::RecordingPlatform platform;
        updater::os = &platform;
        updater::files = &platform.defaultManager();
        updater::args = install.arguments("2");
        updater::current = platform::Url::fromAbsolutePath(install.installed);

        std::optional<updater::Failure> failure;
        bool platformError = false;
        try {
            updater::apply();
        } catch (updater::Failure f) {
            failure = f;
        } catch (const platform::Error&) {
            platformError = true;
        }
        EXPECT_EQ(failure, c.failure);
        EXPECT_FALSE(platformError);
        const bool detached = std::any_of(platform.calls.begin(), platform.calls.end(), [](const std::string& call) {
            return call.find("/usr/bin/hdiutil detach") != std::string::npos;
        });
        EXPECT_EQ(detached, c.detached);
        EXPECT_EQ(snapshot(install.installed), install.old);
        EXPECT_EQ(install.leftovers(), std::vector<std::string>{});
    }
}

TEST(Wait, AGameThatNeverQuitsEndsTheRunWithOneAfterSixtySeconds) {
    Install install;
    install.makeImage();
    Game game(install.installed + "/Contents/MacOS/QUILLMERE");
    const auto start = std::chrono::steady_clock::now();
    const auto result = install.runUpdater(game.pid());
    const auto waited = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(result.status, 1);
    EXPECT_GE(waited, 60s);
    EXPECT_LT(waited, 75s);
    EXPECT_TRUE(game.running());
    EXPECT_EQ(snapshot(install.installed), install.old);
    EXPECT_EQ(install.leftovers(), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_empty(install.records));
}

// The leak checker of a sanitized build cannot run under a tracer.
const std::string leakCheckOff = "ASAN_OPTIONS=detect_leaks=0";

// The program's system calls, as strace writes them: one per line.
std::vector<std::string> traced(const std::string& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(Wait, TheUpdateStartsAtTheFirstProbeThatFindsTheGameGone) {
    Install install;
    install.makeImage();
    Game game(install.installed + "/Contents/MacOS/QUILLMERE");
    std::thread quitter([&] {
        std::this_thread::sleep_for(350ms);
        game.quit();
    });
    std::vector<std::string> argv = {"strace", "-qq", "-E", leakCheckOff, "-o", install.dir / "trace", "-e",
                                     "trace=kill,clock_nanosleep,nanosleep,openat"};
    for (const auto& argument : install.arguments(game.pid())) argv.push_back(argument);
    const auto result = scratch::runProgram("/usr/bin/strace", argv);
    quitter.join();
    ASSERT_EQ(result.status, 0) << result.err;

    // Every probe that finds the game is followed by a pause of 100 ms; the
    // one that does not is followed at once by the reading of the image.
    const auto lines = traced(install.dir / "trace");
    const std::string probe = "kill(" + game.pid() + ", 0)";
    int alive = 0;
    bool gone = false;
    for (std::size_t i = 0; i < lines.size() && !gone; ++i) {
        if (lines[i].rfind(probe, 0) != 0) continue;
        ASSERT_LT(i + 1, lines.size());
        if (lines[i].ends_with("= 0")) {
            ++alive;
            EXPECT_NE(lines[i + 1].find("{tv_sec=0, tv_nsec=100000000}"), std::string::npos) << lines[i + 1];
        } else {
            gone = true;
            EXPECT_NE(lines[i].find("ESRCH"), std::string::npos) << lines[i];
            EXPECT_NE(lines[i + 1].find("openat(AT_FDCWD, \"" + install.image + "\""), std::string::npos)
                << lines[i + 1];
        }
    }
    EXPECT_GE(alive, 2);
    EXPECT_TRUE(gone);
}

// The program killed at each point of the road leaves a whole bundle at the
// installed path: the old one before the exchange, the new one after it.
TEST(CrashSafety, AKillAtAnyPointLeavesAWholeBundle) {
    struct Case {
        const char* point;
        const char* inject;  // the kill lands on entry to this system call
        bool exchanged;
        const char* copy;  // what the temporary directory's bundle is then: "", "new", "old"
    };
    // The n-th start of a tool marks the step before it as done.
    const Case cases[] = {
        {"after the mount", "clone,clone3,vfork:signal=SIGKILL:when=2", false, ""},
        {"after the copy and its check", "clone,clone3,vfork:signal=SIGKILL:when=3", false, "new"},
        {"after the exchange", "clone,clone3,vfork:signal=SIGKILL:when=4", true, "old"},
        {"during the relaunch", "wait4:signal=SIGKILL:when=4", true, "old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.point);
        Install install;
        install.makeImage();
        std::vector<std::string> argv = {"strace", "-qq", "-E", leakCheckOff, "-o", "/dev/null", "-e", std::string("inject=") + c.inject};
        for (const auto& argument : install.arguments(scratch::goneProcess())) argv.push_back(argument);
        const auto result = scratch::runProgram("/usr/bin/strace", argv);
        EXPECT_EQ(result.status, 128 + SIGKILL) << result.err;
        EXPECT_EQ(snapshot(install.installed), c.exchanged ? install.fresh : install.old);

        // Where the run was cut: its image still mounted, and the temporary
        // directory's bundle not there yet, the new one, or the old one.
        const auto left = install.leftovers();
        ASSERT_EQ(left.size(), 2u);
        EXPECT_EQ(left[0].rfind(".QUILLMERE.app.update-", 0), 0u) << left[0];
        EXPECT_NE(left[1].find(left[0] + "/volume"), std::string::npos) << left[1];
        const std::string copy = install.dir / "Games/" + left[0] + "/QUILLMERE.app";
        const Tree found = fs::exists(copy) ? snapshot(copy) : Tree{};
        EXPECT_EQ(found, c.copy == std::string("new") ? install.fresh : c.copy == std::string("old") ? install.old : Tree{});
    }
}

}  // namespace
