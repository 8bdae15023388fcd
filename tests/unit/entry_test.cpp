// The command line, the installed bundle, the wait and the outcome.
#include <gtest/gtest.h>

#include "tests/support/fake_platform.hpp"
#include "updater/updater.hpp"

namespace {

using fake::Exit;
using fake::FakePlatform;
using fake::Road;

TEST(ProcessIdRule, AcceptsAndRefuses) {
    struct Case {
        const char* text;
        std::optional<int> value;
    };
    const Case cases[] = {
        {"2", 2}, {"+2", 2}, {"00002", 2}, {"2147483647", 2147483647},
        {"1", 1}, {"+1", 1}, {"0", 0}, {"-0", 0}, {"-7", -7}, {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt}, {"-2147483649", std::nullopt}, {"99999999999999999999", std::nullopt},
        {"", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt}, {"++2", std::nullopt},
        {"+-2", std::nullopt}, {"2+", std::nullopt}, {" 2", std::nullopt}, {"2 ", std::nullopt},
        {"0x10", std::nullopt}, {"1e3", std::nullopt}, {"2.0", std::nullopt}, {"1_000", std::nullopt},
        {"\xef\xbc\x92", std::nullopt},  // full-width 2
        {"\xd9\xa2", std::nullopt},      // Arabic-Indic 2
    };
    for (const auto& c : cases) EXPECT_EQ(updater::parsePid(c.text), c.value) << '"' << c.text << '"';
}

// Runs the entry; gives the exit status, whether by return or by exit.
int enter(FakePlatform& fake, std::vector<std::string> arguments) {
    try {
        return updater::entry(fake, std::move(arguments));
    } catch (const Exit& exit) {
        return exit.status;
    }
}

TEST(Refusal, EndsWithStatusOneAndTouchesNothing) {
    const std::vector<std::vector<std::string>> refused = {
        {},
        {Road::self},
        {Road::self, Road::image, "d", "2.0"},
        {Road::self, Road::image, "d", "2.0", "42", "extra"},
        {"/Games/QUILLMERE.app/Contents/QuillmereUpdate", Road::image, "d", "2.0", "42"},
        {"/Games/QUILLMERE.APP/Contents/MacOS/QuillmereUpdate", Road::image, "d", "2.0", "42"},
        {"/Games/QUILLMERE.App/Contents/MacOS/QuillmereUpdate", Road::image, "d", "2.0", "42"},
        {Road::self, Road::image, "d", "2.0", "1"},
        {Road::self, Road::image, "d", "2.0", "-2147483648"},
        {Road::self, Road::image, "d", "2.0", "2147483648"},
        {Road::self, Road::image, "d", "2.0", " 42"},
    };
    for (const auto& arguments : refused) {
        FakePlatform fake;
        EXPECT_EQ(enter(fake, arguments), 1);
        EXPECT_EQ(fake.calls, std::vector<std::string>{"exit 1"}) << (arguments.empty() ? "" : arguments.back());
    }
}

TEST(Current, IsTheBundleTwoLevelsAboveTheProgram) {
    FakePlatform fake;
    enter(fake, {"/Applications/Any Name.app/Contents/MacOS/QuillmereUpdate"});
    EXPECT_EQ(updater::current.path(), "/Applications/Any Name.app");
    enter(fake, {"QUILLMERE.app/Contents/MacOS/QuillmereUpdate"});
    EXPECT_EQ(updater::current.path(), "/work/QUILLMERE.app");  // the fake's working directory is /work
    enter(fake, {"/Applications/QUILLMERE.app/Contents/QuillmereUpdate"});
    EXPECT_EQ(updater::current.path(), "/Applications");
}

}  // namespace
