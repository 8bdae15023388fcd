// The real platform's contracts that the updater relies on, on real files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/platform.hpp"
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
