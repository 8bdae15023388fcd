// The real platform's contracts that the updater relies on, on real files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "platform/platform.hpp"
#include "platform/system.hpp"
#include "tests/support/scratch.hpp"

namespace {

platform::Platform& os() { return platform::system(); }

TEST(Swap, ExchangesTwoDirectoriesAndRefusesAMissingOne) {
    scratch::Dir dir;
    scratch::writeFile(dir / "a/marker", "a");
    scratch::writeFile(dir / "b/marker", "b");
    EXPECT_EQ(os().renamex_np((dir / "a").c_str(), (dir / "b").c_str(), platform::renameSwap), 0);
    EXPECT_EQ(scratch::readFile(dir / "a/marker"), "b");
    EXPECT_EQ(scratch::readFile(dir / "b/marker"), "a");
    EXPECT_NE(os().renamex_np((dir / "a").c_str(), (dir / "missing").c_str(), platform::renameSwap), 0);
    EXPECT_EQ(scratch::readFile(dir / "a/marker"), "b");
    EXPECT_FALSE(scratch::exists(dir / "missing"));
}

TEST(Files, CreateOnceRemoveTreeAndReplacementDirectoriesAreNewAndBeside) {
    scratch::Dir dir;
    auto& files = os().defaultManager();
    const auto volume = platform::Url::fromAbsolutePath(dir / "volume");
    files.createDirectory(volume);
    EXPECT_THROW(files.createDirectory(volume), platform::Error);
    EXPECT_THROW(files.createDirectory(platform::Url::fromAbsolutePath(dir / "no/parent")), platform::Error);

    scratch::writeFile(dir / "Game.app/Contents/Info.plist", "x");
    const auto bundle = platform::Url::fromAbsolutePath(dir / "Game.app");
    const auto first = files.itemReplacementDirectory(bundle);
    const auto second = files.itemReplacementDirectory(bundle);
    EXPECT_NE(first, second);
    struct stat a {}, b {}, t {};
    ASSERT_EQ(::stat(bundle.path().c_str(), &a), 0);
    ASSERT_EQ(::stat(first.path().c_str(), &t), 0);
    EXPECT_EQ(a.st_dev, t.st_dev);
    EXPECT_EQ(t.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(second.path().c_str(), &b), 0);

    scratch::writeFile(first.path() + "/QUILLMERE.app/Contents/MacOS/game", "x", 0755);
    files.removeItem(first);
    EXPECT_FALSE(scratch::exists(first.path()));
}

}  // namespace

namespace {

// A copy keeps a bundle's read-only directories. An ordinary user's removal of
// the temporary directory must take them with the rest, and must change
// nothing that a link inside points to.
TEST(Files, AnOrdinaryUserRemovesReadOnlyDirectoriesAndNothingOutside) {
    scratch::Dir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);  // room for the ordinary user
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Root may empty any directory; the fault shows only without it.
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        auto& files = os().defaultManager();
        platform::Url temporary;
        try {
            scratch::writeFile(dir / "Games/Game.app/Contents/Info.plist", "x");
            temporary = files.itemReplacementDirectory(platform::Url::fromAbsolutePath(dir / "Games/Game.app"));
            const std::string resources = temporary.path() + "/QUILLMERE.app/Contents/Resources";
            scratch::writeFile(resources + "/ro/sub/file", "x");
            scratch::writeFile(resources + "/locked/file", "x");
            scratch::writeFile(dir / "outside/kept", "x");
            std::string deep = resources + "/deep";
            for (int level = 0; level < 100; ++level) deep += "/d";
            scratch::makeDirs(deep);
            std::filesystem::create_directory_symlink(dir / "outside", resources + "/ro/link");
            for (const auto& [path, mode] : std::initializer_list<std::pair<std::string, mode_t>>{
                     {dir / "outside", 0555}, {resources + "/ro/sub", 0555}, {resources + "/ro", 0555},
                     {resources + "/locked", 0}, {resources, 0500}})
                if (::chmod(path.c_str(), mode) != 0) ::_exit(2);
        } catch (const std::exception&) {
            ::_exit(2);
        }
        // However deep the tree, the walk holds a few descriptors only.
        const rlimit few{32, 32};
        if (::setrlimit(RLIMIT_NOFILE, &few) != 0) ::_exit(2);
        try {
            files.removeItem(temporary);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "Games")) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"Game.app"});
    struct stat outside {};
    ASSERT_EQ(::stat((dir / "outside").c_str(), &outside), 0);
    EXPECT_EQ(outside.st_mode & 07777, 0555u);
    EXPECT_TRUE(scratch::exists(dir / "outside/kept"));
}

TEST(Urls, RelativePathsCountFromTheWorkingDirectory) {
    scratch::Dir dir;
    const auto saved = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    const auto relative = os().fileURLWithPath("downloads/QUILLMERE.dmg");
    const auto empty = os().fileURLWithPath("");
    const auto dot = os().fileURLWithPath("./");
    std::filesystem::current_path(saved);

    EXPECT_EQ(relative.path(), dir / "downloads/QUILLMERE.dmg");
    EXPECT_EQ(relative.lastPathComponent(), "QUILLMERE.dmg");
    EXPECT_EQ(empty.path(), dir.path() + "/.");
    EXPECT_EQ(os().resolvingSymlinksInPath(empty).path(), dir.path());
    EXPECT_EQ(os().resolvingSymlinksInPath(dot).path(), dir.path());
}

TEST(Urls, PathOperations) {
    const auto url = os().fileURLWithPath("/Applications/QUILLMERE.APP/");
    EXPECT_EQ(url.path(), "/Applications/QUILLMERE.APP");
    EXPECT_EQ(url.pathExtension(), "APP");
    EXPECT_EQ(url.lastPathComponent(), "QUILLMERE.APP");
    EXPECT_EQ(url.deletingLastPathComponent().path(), "/Applications");
    EXPECT_EQ(url.deletingLastPathComponent().deletingLastPathComponent().path(), "/");
    EXPECT_EQ(url.appendingPathComponent("volume").path(), "/Applications/QUILLMERE.APP/volume");
    EXPECT_EQ(os().fileURLWithPath("/a/archive.tar.gz").pathExtension(), "gz");
    EXPECT_EQ(os().fileURLWithPath("/a/Makefile").pathExtension(), "");
}

TEST(Urls, ResolvingKeepsAMissingTailAndFollowsRelativeLinks) {
    scratch::Dir dir;
    scratch::makeDirs(dir / "real/inner");
    std::filesystem::create_symlink("real/inner", dir / "rel");
    EXPECT_EQ(os().resolvingSymlinksInPath(platform::Url::fromAbsolutePath(dir / "rel/../x/missing")).path(),
              dir / "real/x/missing");
    std::filesystem::create_symlink("loop", dir / "loop");
    EXPECT_EQ(os().resolvingSymlinksInPath(platform::Url::fromAbsolutePath(dir / "loop")).path().rfind(dir.path(), 0), 0u);
}

TEST(Sha256, KnownVectorsThroughTheFileReader) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    scratch::Dir dir;
    for (const auto& [message, digest] : vectors) {
        scratch::writeFile(dir / "QUILLMERE.dmg", message);
        const auto content = os().contentsOf(platform::Url::fromAbsolutePath(dir / "QUILLMERE.dmg"));
        EXPECT_EQ(content.bytes().size(), message.size());
        EXPECT_EQ(scratch::hex(os().sha256(content.bytes())), digest);
    }
}

TEST(ContentsOf, ReadsWhatCannotBeMappedAndFailsOnWhatCannotBeRead) {
    scratch::Dir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::thread writer([&] { scratch::writeFile(dir / "fifo", "through a pipe", 0600); });
    const auto piped = os().contentsOf(platform::Url::fromAbsolutePath(dir / "fifo"));
    writer.join();
    EXPECT_EQ(std::string(piped.bytes().begin(), piped.bytes().end()), "through a pipe");
    EXPECT_THROW(os().contentsOf(platform::Url::fromAbsolutePath(dir / "missing")), platform::Error);
    EXPECT_THROW(os().contentsOf(platform::Url::fromAbsolutePath(dir.path())), platform::Error);
}

// A mapped image cut short by another process before it is hashed: the pages
// past its new end fault when touched.
TEST(ContentsOf, AMappedFileThatShrinksUnderItsReaderIsAReadingError) {
    scratch::Dir dir;
    const std::string image = dir / "QUILLMERE.dmg";
    scratch::writeFile(image, std::string(std::size_t{8} << 20, 'x'));
    // A handler of the caller's own, which must be back in place afterwards.
    struct sigaction own {}, original {};
    own.sa_handler = [](int) {};
    sigemptyset(&own.sa_mask);
    ASSERT_EQ(::sigaction(SIGBUS, &own, &original), 0);
    struct sigaction segv {};
    ASSERT_EQ(::sigaction(SIGSEGV, nullptr, &segv), 0);
    {
        const auto content = os().contentsOf(platform::Url::fromAbsolutePath(image));
        ASSERT_EQ(::truncate(image.c_str(), 4096), 0);
        EXPECT_THROW(os().sha256(content.bytes()), platform::Error);
    }
    // The previous dispositions are back, and the next image reads as before.
    struct sigaction now {};
    ASSERT_EQ(::sigaction(SIGBUS, &original, &now), 0);
    EXPECT_EQ(now.sa_handler, own.sa_handler);
    ASSERT_EQ(::sigaction(SIGSEGV, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, segv.sa_handler);
    scratch::writeFile(image, "abc");
    const auto content = os().contentsOf(platform::Url::fromAbsolutePath(image));
    EXPECT_EQ(scratch::hex(os().sha256(content.bytes())),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Only a fault on the bytes being read is taken; any other stays fatal.
TEST(ContentsOfDeathTest, AFaultOutsideTheBytesBeingReadStaysFatal) {
    scratch::Dir dir;
    scratch::writeFile(dir / "read", "abc");
    scratch::writeFile(dir / "other", std::string(std::size_t{1} << 20, 'x'));
    EXPECT_EXIT(
        {
            ::signal(SIGBUS, SIG_DFL);  // what a sanitizer put there would take it otherwise
            const auto read = os().contentsOf(platform::Url::fromAbsolutePath(dir / "read"));
            const auto other = os().contentsOf(platform::Url::fromAbsolutePath(dir / "other"));
            if (::truncate((dir / "other").c_str(), 0) != 0) std::_Exit(2);
            platform::readMapped(read.bytes(), [&](std::span<const std::uint8_t>) {
                volatile std::uint8_t touched = other.bytes()[other.bytes().size() - 1];
                (void)touched;
            });
            std::_Exit(0);
        },
        testing::KilledBySignal(SIGBUS), "");
}

TEST(Probe, AProcessWeMayNotSignalProbesLikeAGoneOne) {
    EXPECT_EQ(os().kill(::getpid(), 0), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // As another user, the test process (root's) can't be signalled.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        ::_exit(platform::system().kill(::getppid(), 0) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(os().kill(child, 0), 0);  // reaped: no such process
}

}  // namespace
