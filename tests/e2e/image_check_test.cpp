// The image check on real files.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/scratch.hpp"
#include "updater/updater.hpp"

namespace {

const std::string abcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

void enter(const scratch::Dir& dir, const std::string& image, const std::string& digest) {
    updater::os = &platform::system();
    updater::files = &updater::os->defaultManager();
    updater::args = {dir / "Game.app/Contents/MacOS/QuillmereUpdate", image, digest, "2.0", "2"};
    updater::current = platform::Url::fromAbsolutePath(dir / "Game.app");
}

TEST(ImageCheck, ALinkWithTheAcceptedNamePassesWhateverItsTarget) {
    scratch::Dir dir;
    scratch::writeFile(dir / "download-7f3a.bin", "abc");
    std::filesystem::create_symlink(dir / "download-7f3a.bin", dir / "QUILLMERE.dmg");
    enter(dir, dir / "QUILLMERE.dmg", abcDigest);
    EXPECT_EQ(updater::checkImage().path(), dir / "QUILLMERE.dmg");  // handed on unresolved
}

TEST(ImageCheck, AMissingImageGivesTheReadingErrorAndNoTemporaryDirectory) {
    scratch::Dir dir;
    scratch::makeDirs(dir / "Game.app/Contents/MacOS");
    enter(dir, dir / "QUILLMERE.dmg", abcDigest);
    EXPECT_THROW(updater::apply(), platform::Error);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"Game.app"});
}

}  // namespace
