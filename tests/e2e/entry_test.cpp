// The entry on real files: where the installed bundle is found, and the
// built program's silent refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "tests/support/recording_platform.hpp"
#include "tests/support/scratch.hpp"
#include "updater/updater.hpp"

namespace fs = std::filesystem;

namespace {

class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string& path) : saved_(fs::current_path()) { fs::current_path(path); }
    ~WorkingDirectory() { fs::current_path(saved_); }

private:
    fs::path saved_;
};

// `current` as the entry works it out from argument 0.
std::string currentFor(const std::string& self) {
    recording::RecordingPlatform platform;
    EXPECT_EQ(recording::enter(platform, {self}), 1);
    return updater::current.path();
}

TEST(Current, FromArgumentZero) {
    scratch::Dir dir;
    const std::string bundle = dir / "Real Game.app";
    const std::string self = bundle + "/Contents/MacOS/QuillmereUpdate";
    scratch::writeFile(self, "#!/bin/sh\n", 0755);
    fs::create_symlink(self, dir / "link-to-updater");
    fs::create_symlink(bundle, dir / "Alias.app");

    EXPECT_EQ(currentFor(self), bundle);
    EXPECT_EQ(currentFor(dir / "link-to-updater"), bundle);
    EXPECT_EQ(currentFor(dir / "Alias.app/Contents/MacOS/QuillmereUpdate"), bundle);
    EXPECT_EQ(currentFor(bundle + "/Contents/MacOS/../MacOS/./QuillmereUpdate"), bundle);
    {
        const WorkingDirectory in(bundle);
        EXPECT_EQ(currentFor("Contents/MacOS/QuillmereUpdate"), bundle);
    }
    {
        const WorkingDirectory in(bundle + "/Contents/MacOS");
        EXPECT_EQ(currentFor("QuillmereUpdate"), bundle);  // a bare name, as a shell's search gives it
    }
}

TEST(Current, OnlyTheLowerCaseAppExtensionGoesOnToTheWait) {
    scratch::Dir dir;
    const std::pair<std::string, bool> cases[] = {
        {"Any Name.app/Contents/MacOS/QuillmereUpdate", true},
        {"QUILLMERE.app/Contents/MacOS/QuillmereUpdate", true},
        {"QUILLMERE.APP/Contents/MacOS/QuillmereUpdate", false},
        {"QUILLMERE.App/Contents/MacOS/QuillmereUpdate", false},
        {"QUILLMERE.app/Contents/QuillmereUpdate", false},  // one level too shallow
    };
    for (const auto& [relative, accepted] : cases) {
        SCOPED_TRACE(relative);
        scratch::writeFile(dir / relative, "", 0755);
        recording::RecordingPlatform platform;
        const std::string pid = scratch::goneProcess();
        EXPECT_EQ(recording::enter(platform, {dir / relative, dir / "nope", "0", "1", pid}), 1);
        EXPECT_EQ(!platform.calls.empty() && platform.calls.front() == "kill " + pid + " 0", accepted);
    }
}

// What a refusal must not do: start anything, write anything, touch any file.
class Refusal : public ::testing::Test {
protected:
    void SetUp() override {
        scratch::makeDirs(bundle + "/Contents/MacOS");
        fs::copy_file(QUILLMERE_UPDATER, self);
        scratch::writeFile(dir / "QUILLMERE.dmg", "image");
    }

    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
            if (entry.path() != dir / "trace") names.push_back(entry.path().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Runs the updater under strace; gives its result and whether it started anything.
    scratch::Result traced(const std::vector<std::string>& arguments, bool& started) {
        std::vector<std::string> argv = {"/usr/bin/strace", "-f", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0", "-e", "trace=%process", "-o", dir / "trace"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const auto result = scratch::runProgram("/usr/bin/strace", argv);
        const std::string trace = scratch::readFile(dir / "trace");
        started = std::regex_search(trace, std::regex("\\b(clone|clone3|fork|vfork)\\(")) ||
                  std::count(trace.begin(), trace.end(), '\n') == 0 ||
                  std::regex_search(trace.substr(trace.find('\n') + 1), std::regex("execve\\("));
        return result;
    }

    scratch::Dir dir;
    const std::string bundle = dir / "QUILLMERE.app";
    const std::string self = bundle + "/Contents/MacOS/QuillmereUpdate";
};

TEST_F(Refusal, IsSilentStartsNothingAndTouchesNothing) {
    const std::string image = dir / "QUILLMERE.dmg";
    const std::string alive = std::to_string(::getpid());
    fs::create_directories(dir / "Shallow.app/Contents");
    fs::copy_file(self, dir / "Shallow.app/Contents/QuillmereUpdate");
    const std::vector<std::vector<std::string>> refused = {
        {self},
        {self, image, "digest", "2.0"},
        {self, image, "digest", "2.0", alive, "extra"},
        {dir / "Shallow.app/Contents/QuillmereUpdate", image, "digest", "2.0", alive},
        {self, image, "digest", "2.0", "1"},
        {self, image, "digest", "2.0", "0x10"},
        {self, image, "digest", "2.0", "2147483648"},
    };
    const auto before = listing();
    for (const auto& arguments : refused) {
        SCOPED_TRACE(arguments.size() == 5 ? arguments[0] + " " + arguments[4] : std::to_string(arguments.size()));
        bool started = true;
        const auto result = traced(arguments, started);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        EXPECT_FALSE(started);
        EXPECT_EQ(listing(), before);
    }
}

TEST_F(Refusal, WithoutArgumentZero) {
    const auto result = scratch::runProgram(self, {});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
}

}  // namespace
