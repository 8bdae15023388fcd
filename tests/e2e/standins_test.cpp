// The Linux stand-ins for hdiutil and ditto, run as the updater runs them.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/images.hpp"
#include "tests/support/scratch.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string hdiutil = QUILLMERE_SYSTEM_ROOT "/usr/bin/hdiutil";
const std::string ditto = QUILLMERE_SYSTEM_ROOT "/usr/bin/ditto";

int runTool(const std::string& tool, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), tool);
    return scratch::runProgram(tool, arguments).status;
}

int attach(const std::string& image, const std::string& point) {
    return runTool(hdiutil, {"attach", image, "-readonly", "-nobrowse", "-mountpoint", point});
}

int detach(const std::string& point) { return runTool(hdiutil, {"detach", point}); }

class Hdiutil : public ::testing::Test {
protected:
    void SetUp() override {
        scratch::writeFile(dir / "content/QUILLMERE.app/Contents/Info.plist", "plist");
        scratch::writeFile(dir / "content/QUILLMERE.app/Contents/MacOS/QUILLMERE", "#!/bin/sh\n", 0755);
        images::makeImage(dir / "content", image);
        scratch::makeDirs(point);
    }
    // A failed test must not leave a mount behind.
    void TearDown() override { images::unmountAll(point); }

    scratch::Dir scratchDir;
    // The updater's own folder may lie under any name; mountinfo escapes some.
    const std::string base = scratchDir / "a folder, with\\ marks";
    struct Folder {
        const std::string& base;
        std::string operator/(const std::string& name) const { return base + "/" + name; }
    } dir{base};
    const std::string image = dir / "QUILLMERE.dmg";
    const std::string point = dir / "volume";
};

TEST_F(Hdiutil, AttachMountsTheImageReadOnlyAndDetachUnmountsIt) {
    ASSERT_EQ(attach(image, point), 0);
    // Mounted by the time attach has answered, with no wait of ours.
    EXPECT_TRUE(images::isMounted(point));
    EXPECT_EQ(scratch::readFile(point + "/QUILLMERE.app/Contents/Info.plist"), "plist");
    struct stat st {};
    ASSERT_EQ(::stat((point + "/QUILLMERE.app/Contents/MacOS/QUILLMERE").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // Read-only even for root.
    EXPECT_LT(::open((point + "/new").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644), 0);
    EXPECT_EQ(errno, EROFS);
    EXPECT_LT(::open((point + "/QUILLMERE.app/Contents/Info.plist").c_str(), O_WRONLY | O_CLOEXEC), 0);

    EXPECT_EQ(detach(point), 0);
    EXPECT_FALSE(images::isMounted(point));
    EXPECT_TRUE(fs::is_empty(point));
    // And the same image attaches again.
    EXPECT_EQ(attach(image, point), 0);
    EXPECT_EQ(detach(point), 0);
    EXPECT_FALSE(images::isMounted(point));
}

TEST_F(Hdiutil, AFailedAttachExitsNonZeroAndLeavesNothingMounted) {
    scratch::writeFile(dir / "not-squashfs.dmg", std::string(8192, 'x'));
    scratch::writeFile(dir / "a-file", "");
    const struct {
        const char* what;
        std::string image, point;
    } cases[] = {
        {"not a squashfs image", dir / "not-squashfs.dmg", point},
        {"an empty image", dir / "a-file", point},
        {"no image", dir / "missing.dmg", point},
        {"a directory as image", dir / "content", point},
        {"no mount point", image, dir / "missing"},
        {"a file as mount point", image, dir / "a-file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(attach(c.image, c.point), 0);
        EXPECT_FALSE(images::isMounted(c.point));
        EXPECT_TRUE(fs::is_empty(point));
    }
}

TEST_F(Hdiutil, AttachRefusesAMountPointInUse) {
    ASSERT_EQ(attach(image, point), 0);
    EXPECT_NE(attach(image, point), 0);
    EXPECT_TRUE(images::isMounted(point));
    // One detach leaves nothing: the refused attach stacked no second mount.
    EXPECT_EQ(detach(point), 0);
    EXPECT_FALSE(images::isMounted(point));
}

TEST_F(Hdiutil, DetachRefusesABusyMountAndWhatIsNotAttached) {
    ASSERT_EQ(attach(image, point), 0);
    // A process whose working directory lies inside the image.
    const pid_t user = ::fork();
    ASSERT_GE(user, 0);
    if (user == 0) {
        if (::chdir((point + "/QUILLMERE.app").c_str()) != 0) ::_exit(1);
        ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(1);
    }
    // Wait until it stands inside.
    const std::string cwd = "/proc/" + std::to_string(user) + "/cwd";
    std::error_code error;
    for (int i = 0; i < 1000 && fs::read_symlink(cwd, error) != point + "/QUILLMERE.app"; ++i)
        std::this_thread::sleep_for(10ms);
    const int busy = detach(point);
    const bool stillMounted = images::isMounted(point);
    ::kill(user, SIGKILL);
    ::waitpid(user, nullptr, 0);
    EXPECT_NE(busy, 0);
    EXPECT_TRUE(stillMounted);

    EXPECT_EQ(detach(point), 0);
    EXPECT_NE(detach(point), 0);  // nothing attached any more
    EXPECT_NE(detach(dir / "content"), 0);
    EXPECT_NE(detach(dir / "missing"), 0);
}

TEST_F(Hdiutil, OtherArgumentsExitNonZeroAndMountNothing) {
    const std::vector<std::vector<std::string>> lists = {
        {},
        {"attach"},
        {"attach", image, point},
        {"attach", image, "-readonly", "-nobrowse", "-mountpoint"},
        {"attach", image, "-nobrowse", "-readonly", "-mountpoint", point},
        {"attach", image, "-readonly", "-nobrowse", "-mountpoint", point, "extra"},
        {"attach", "-readonly", "-nobrowse", "-mountpoint", point, image},
        {"mount", image, "-readonly", "-nobrowse", "-mountpoint", point},
        {"detach"},
        {"detach", point, "extra"},
        {"info"},
    };
    for (const auto& arguments : lists) {
        SCOPED_TRACE(arguments.empty() ? "" : arguments[0] + " with " + std::to_string(arguments.size()));
        EXPECT_NE(runTool(hdiutil, arguments), 0);
        EXPECT_FALSE(images::isMounted(point));
    }
}

// Every item below `root`, by relative path.
std::vector<fs::path> itemsBelow(const fs::path& root) {
    std::vector<fs::path> items;
    for (const auto& entry : fs::recursive_directory_iterator(root)) items.push_back(entry.path().lexically_relative(root));
    std::sort(items.begin(), items.end());
    return items;
}

void setTime(const std::string& path, long seconds, long nanoseconds) {
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(Ditto, CopiesTheTreeWholeWithModesLinksAndTimes) {
    scratch::Dir dir;
    const std::string source = dir / "source.app";
    scratch::writeFile(source + "/Contents/MacOS/game", "#!/bin/sh\n", 0755);
    scratch::writeFile(source + "/Contents/Resources/data", std::string(100000, 'd'), 0640);
    scratch::writeFile(source + "/Contents/Resources/private", "p", 0600);
    scratch::writeFile(source + "/Contents/Resources/setgid", "g", 02755);
    scratch::makeDirs(source + "/Contents/Empty");
    fs::permissions(source + "/Contents/Empty", fs::perms(0750));
    fs::create_symlink("../MacOS/game", source + "/Contents/Resources/link");
    fs::create_symlink("/no/such/target", source + "/Contents/dangling");
    fs::create_directory_symlink("Resources", source + "/Contents/Alias");
    // Times last, deepest first, so that nothing written later changes them.
    long second = 1000000000;
    auto items = itemsBelow(source);
    for (auto it = items.rbegin(); it != items.rend(); ++it) setTime(source + "/" + it->string(), second++, 123456789);
    setTime(source, second, 5);

    ASSERT_EQ(runTool(ditto, {source, dir / "copy.app"}), 0);

    const std::string copy = dir / "copy.app";
    EXPECT_EQ(itemsBelow(copy), items);
    items.push_back("");
    for (const auto& item : items) {
        SCOPED_TRACE(item.string());
        const std::string from = source + "/" + item.string(), to = copy + "/" + item.string();
        struct stat a {}, b {};
        ASSERT_EQ(::lstat(from.c_str(), &a), 0);
        ASSERT_EQ(::lstat(to.c_str(), &b), 0);
        EXPECT_EQ(a.st_mode, b.st_mode);  // type and every mode bit
        EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec);
        EXPECT_EQ(a.st_mtim.tv_nsec, b.st_mtim.tv_nsec);
        if (S_ISLNK(a.st_mode)) {
            EXPECT_EQ(fs::read_symlink(from), fs::read_symlink(to));
        }
        if (S_ISREG(a.st_mode)) {
            EXPECT_EQ(scratch::readFile(from), scratch::readFile(to));
        }
    }
}

TEST(Ditto, RefusesAnyExistingDestinationAndEveryError) {
    scratch::Dir dir;
    const std::string source = dir / "source.app";
    scratch::writeFile(source + "/Contents/file", "new");
    scratch::writeFile(dir / "dir.app/Contents/file", "old");
    scratch::writeFile(dir / "file.app", "old");
    fs::create_symlink(dir / "nowhere", dir / "dangling.app");
    fs::create_directory_symlink(dir / "dir.app", dir / "link.app");
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        std::string untouched;  // a file whose content must stay "old"
    } cases[] = {
        {"an existing directory", {source, dir / "dir.app"}, dir / "dir.app/Contents/file"},
        {"an existing file", {source, dir / "file.app"}, dir / "file.app"},
        {"a link to a directory", {source, dir / "link.app"}, dir / "dir.app/Contents/file"},
        {"a dangling link", {source, dir / "dangling.app"}, ""},
        {"no source", {dir / "missing.app", dir / "new.app"}, ""},
        {"no parent for the destination", {source, dir / "no/parent.app"}, ""},
        {"one argument", {source}, ""},
        {"three arguments", {source, dir / "new.app", dir / "other.app"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(runTool(ditto, c.arguments), 0);
        if (!c.untouched.empty()) {
            EXPECT_EQ(scratch::readFile(c.untouched), "old");
        }
        EXPECT_FALSE(scratch::exists(dir / "dir.app/source.app"));
        EXPECT_FALSE(scratch::exists(dir / "nowhere"));
        EXPECT_FALSE(scratch::exists(dir / "new.app"));
        EXPECT_TRUE(itemsBelow(dir / "dir.app") == std::vector<fs::path>({"Contents", "Contents/file"}));
    }
}

}  // namespace
