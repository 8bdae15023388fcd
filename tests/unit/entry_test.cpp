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

namespace {

const std::string failedRelaunch = std::string("start ") + QUILLMERE_SYSTEM_ROOT "/usr/bin/open -n " +
                                   Road::installed + " --args -- --update-failed";
const std::string updatedRelaunch = std::string("start ") + QUILLMERE_SYSTEM_ROOT "/usr/bin/open -n " +
                                    Road::installed + " --args -- --updated";
const std::string firstStep = std::string("contentsOf ") + Road::image;

std::vector<std::string> head(const std::vector<std::string>& calls, std::size_t n) {
    return {calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(std::min(n, calls.size()))};
}

TEST(Wait, AGameAlreadyGoneIsUpdatedAtOnce) {
    FakePlatform fake;
    const Road road(fake);
    EXPECT_EQ(enter(fake, road.arguments()), 0);
    EXPECT_EQ(head(fake.calls, 3), (std::vector<std::string>{"now", "kill 4242 0", firstStep}));
}

TEST(Wait, GivesUpWhenTheClockReachesTheDeadlineExactly) {
    FakePlatform fake;
    const Road road(fake);
    fake.probes.assign(1000, 0);  // alive throughout
    EXPECT_EQ(enter(fake, road.arguments()), 1);
    // 600 pauses of 100 ms bring the clock to the deadline itself, which counts.
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "usleep 100000"), 600);
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "kill 4242 0"), 601);
    const std::vector<std::string> end(fake.calls.end() - 4, fake.calls.end());
    EXPECT_EQ(end, (std::vector<std::string>{"usleep 100000", "kill 4242 0", "now", "exit 1"}));
    EXPECT_FALSE(fake.called("start"));
    EXPECT_FALSE(fake.called("contentsOf"));
    EXPECT_EQ(fake.at(Road::installed), "old");
}

TEST(Wait, AProbeFailingAfterTheDeadlineStillLetsTheUpdateGoOn) {
    FakePlatform fake;
    const Road road(fake);
    fake.probes = {0};                          // alive once, then gone
    fake.pause = std::chrono::seconds(61);      // the game ends during a long pause
    EXPECT_EQ(enter(fake, road.arguments()), 0);
    EXPECT_EQ(head(fake.calls, 6),
              (std::vector<std::string>{"now", "kill 4242 0", "now", "usleep 100000", "kill 4242 0", firstStep}));
}

TEST(Outcome, SuccessStartsNothingMore) {
    FakePlatform fake;
    const Road road(fake);
    EXPECT_EQ(enter(fake, road.arguments()), 0);
    EXPECT_EQ(std::count_if(fake.calls.begin(), fake.calls.end(),
                            [](const std::string& c) { return c.find("/usr/bin/open") != std::string::npos; }),
              1);
    EXPECT_TRUE(fake.called(updatedRelaunch));
    EXPECT_EQ(fake.at(Road::installed), "new");
}

TEST(Outcome, AFailedUpdateRelaunchesOnceWithUpdateFailedAndGivesOne) {
    struct Case {
        const char* name;
        std::function<void(FakePlatform&)> arrange;
        std::vector<std::string> relaunches;
    };
    const Case cases[] = {
        {"wrong digest", [](FakePlatform& f) { f.contents[Road::image] += "!"; }, {failedRelaunch}},
        {"failed relaunch too", [](FakePlatform& f) { f.contents[Road::image] += "!"; f.fail(failedRelaunch); },
         {failedRelaunch}},
        {"relaunch cannot start", [](FakePlatform& f) { f.contents[Road::image] += "!"; f.fail(failedRelaunch, 1, fake::Mode::error); },
         {failedRelaunch}},
        {"updated relaunch fails", [](FakePlatform& f) { f.fail(updatedRelaunch); }, {updatedRelaunch, failedRelaunch}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlatform fake;
        const Road road(fake);
        c.arrange(fake);
        EXPECT_EQ(enter(fake, road.arguments()), 1);
        std::vector<std::string> relaunches;
        for (const auto& call : fake.calls)
            if (call.find("/usr/bin/open") != std::string::npos) relaunches.push_back(call);
        EXPECT_EQ(relaunches, c.relaunches);
        EXPECT_EQ(fake.calls.back(), "exit 1");
        EXPECT_EQ(fake.at(Road::installed), "old");
    }
}

}  // namespace
