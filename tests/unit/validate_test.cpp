// Validation of the new bundle: the steps in their order, the first failure
// ending it, every object released on every way out, and the version rules.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/fake_platform.hpp"
#include "updater/tools.hpp"
#include "updater/updater.hpp"

namespace {

using fake::FakePlatform;
using fake::Mode;
using fake::Road;

const std::string fresh = "/tmp/replacement-1/QUILLMERE.app";
const std::string assess = std::string("start ") + updater::tools::spctl + " --assess --type execute " + fresh;

// What a successful validation calls, releases included, in order.
const std::vector<std::string> road = {
    std::string("staticCodeCreateWithPath ") + Road::installed + " 0",
    "codeCopyDesignatedRequirement 0",
    "release code",
    "staticCodeCreateWithPath " + fresh + " 0",
    "staticCodeCheckValidity 9",
    "release code",
    "bundle " + fresh,
    "infoDictionary",
    "release bundle",
    "text CFBundleShortVersionString",
    "release dictionary",
    assess,
    "release task",
    "release requirement",
};

// The fake of one update with the copy in place and releases recorded.
struct World {
    World() : road(fake) {
        fake.recordReleases = true;
        fake.items[fresh] = "new";
        road.enter();
    }
    // Validates the copy; names what it threw.
    std::string validate() {
        try {
            updater::validate(platform::Url::fromAbsolutePath(fresh));
            return "ok";
        } catch (updater::Failure f) {
            return f == updater::Failure::invalid ? "invalid" : f == updater::Failure::command ? "command" : "swap";
        } catch (const platform::Error&) {
            return "platform";
        }
    }
    FakePlatform fake;
    Road road;
};

TEST(Validate, SuccessRunsEveryStepInOrderAndKeepsNothing) {
    World world;
    std::vector<std::string> argv;
    world.fake.tool = [&](const std::vector<std::string>& a) {
        argv = a;
        return 0;
    };
    EXPECT_EQ(world.validate(), "ok");
    EXPECT_EQ(world.fake.calls, road);
    EXPECT_EQ(argv, (std::vector<std::string>{updater::tools::spctl, "--assess", "--type", "execute", fresh}));
    EXPECT_EQ(world.fake.live, 0);
}

TEST(Validate, TheAssessmentGetsThePathAsOneArgument) {
    World world;
    const std::string spaced = "/tmp/a b/it's \"$HOME\"/QUILLMERE.app";
    world.fake.items[spaced] = "new";
    std::vector<std::string> argv;
    world.fake.tool = [&](const std::vector<std::string>& a) {
        argv = a;
        return 0;
    };
    updater::validate(platform::Url::fromAbsolutePath(spaced));
    EXPECT_EQ(argv, (std::vector<std::string>{updater::tools::spctl, "--assess", "--type", "execute", spaced}));
}

struct Row {
    const char* name;
    std::function<void(FakePlatform&)> arrange;
    std::string error;
    std::string last;                   // the last step that runs
    std::vector<std::string> releases;  // what is released after it, in order
};

TEST(Validate, TheFirstFailureEndsItAndEverythingIsReleased) {
    const auto installedCode = std::string("staticCodeCreateWithPath ") + Road::installed;
    const auto freshCode = "staticCodeCreateWithPath " + fresh;
    const std::vector<std::string> none,
        code = {"release code"}, requirement = {"release requirement"}, both = {"release code", "release requirement"},
        bundle = {"release bundle", "release requirement"}, dictionary = {"release dictionary", "release requirement"},
        task = {"release task", "release requirement"};
    const std::vector<Row> table = {
        {"installed code refused", [&](FakePlatform& f) { f.fail(installedCode); }, "invalid", road[0], none},
        {"installed code success without object", [&](FakePlatform& f) { f.fail(installedCode, 1, Mode::empty); },
         "invalid", road[0], none},
        {"installed bundle not code", [](FakePlatform& f) { f.signers.erase("old"); }, "invalid", road[0], none},
        {"installed bundle without requirement", [](FakePlatform& f) { f.signers["old"] = ""; }, "invalid", road[1],
         code},
        {"requirement refused", [](FakePlatform& f) { f.fail("codeCopyDesignatedRequirement"); }, "invalid", road[1],
         code},
        {"requirement success without object",
         [](FakePlatform& f) { f.fail("codeCopyDesignatedRequirement", 1, Mode::empty); }, "invalid", road[1], code},
        {"new code refused", [&](FakePlatform& f) { f.fail(freshCode); }, "invalid", road[3], requirement},
        {"new code success without object", [&](FakePlatform& f) { f.fail(freshCode, 1, Mode::empty); }, "invalid",
         road[3], requirement},
        {"new bundle not code", [](FakePlatform& f) { f.signers.erase("new"); }, "invalid", road[3], requirement},
        {"new bundle of another signer", [](FakePlatform& f) { f.signers["new"] = "stranger"; }, "invalid", road[4],
         both},
        {"validity refused", [](FakePlatform& f) { f.fail("staticCodeCheckValidity"); }, "invalid", road[4], both},
        {"no bundle opens", [](FakePlatform& f) { f.bundles.erase("new"); }, "invalid", road[6], requirement},
        {"no information dictionary", [](FakePlatform& f) { f.bundles["new"] = std::nullopt; }, "invalid", road[7],
         bundle},
        {"empty dictionary", [](FakePlatform& f) { f.bundles["new"] = std::map<std::string, std::string>{}; },
         "invalid", road[9], dictionary},
        {"no version key",
         [](FakePlatform& f) {
             f.bundles["new"] = std::map<std::string, std::string>{{"CFBundleVersion", "2.0"}};
         },
         "invalid", road[9], dictionary},
        {"other version",
         [](FakePlatform& f) {
             f.bundles["new"] = std::map<std::string, std::string>{{"CFBundleShortVersionString", "1.0"}};
         },
         "invalid", road[9], dictionary},
        {"assessment rejects", [](FakePlatform& f) { f.tool = [](const auto&) { return 3; }; }, "command", assess,
         task},
        {"assessment cannot start", [](FakePlatform& f) { f.fail("start", 1, Mode::error); }, "platform", assess, task},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        World world;
        row.arrange(world.fake);
        EXPECT_EQ(world.validate(), row.error);
        // The road up to the failing step, then only the releases of what is held.
        const auto last = std::find(road.begin(), road.end(), row.last);
        ASSERT_NE(last, road.end());
        std::vector<std::string> expected(road.begin(), last + 1);
        expected.insert(expected.end(), row.releases.begin(), row.releases.end());
        EXPECT_EQ(world.fake.calls, expected);
        EXPECT_EQ(world.fake.live, 0);
        EXPECT_EQ(world.fake.called("start"), row.last == assess);
    }
}

TEST(Validate, TheVersionIsTextComparedUnderCanonicalEquivalenceOnly) {
    struct Case {
        std::string bundle;    // the bundle's version string
        std::string expected;  // argument 3
        bool equal;
    };
    const Case cases[] = {
        {"2.0", "2.0", true},
        {"", "", true},
        {"1.2.0", "1.2", false},
        {"1.2", "1.2.0", false},
        {"2", "2.0", false},
        {"2.00", "2.0", false},
        {"02.0", "2.0", false},
        {"2.0", "2.0 ", false},
        {" 2.0", "2.0", false},
        {"2.0\n", "2.0", false},
        {"2.0\t", "2.0", false},
        {"1.2b", "1.2B", false},
        {"2.0", "", false},
        {"caf\u00e9", "cafe\u0301", true},  // precomposed against decomposed
        {"cafe\u0301", "caf\u00e9", true},
        {"1.0-\u212b", "1.0-\u00c5", true},        // the Angstrom sign is a singleton
        {"x\u0323\u0307", "x\u0307\u0323", true},  // combining marks in canonical order
        {"\u1e69", "s\u0323\u0307", true},
        {"\ufb01", "fi", false},     // compatibility only, not canonical
        {"\uff12.0", "2.0", false},  // full-width digit
        {"caf\u00e9", "cafe", false},
        {"2.0\xff", "2.0\xff", false},  // not UTF-8: unequal even to itself
        {"2.0", "2.0\xc3", false},
        {std::string("2.0\0", 4), "2.0", false},
        {"\xEF\xBB\xBF" "2.0", "2.0", false},  // a leading byte-order mark is one more character
        {"\xEF\xBB\xBF" "2.0", "\xEF\xBB\xBF" "2.0", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bundle) + " against " + testing::PrintToString(c.expected));
        World world;
        world.fake.bundles["new"] = std::map<std::string, std::string>{{"CFBundleShortVersionString", c.bundle}};
        updater::args[3] = c.expected;
        EXPECT_EQ(world.validate(), c.equal ? "ok" : "invalid");
        EXPECT_EQ(world.fake.called("start"), c.equal);
        EXPECT_EQ(world.fake.live, 0);
    }
}

TEST(Validate, TheExpectedVersionIsTheThirdArgument) {
    World world;
    updater::args = {Road::self, "2.0", "2.0", "3.1", "2.0"};
    EXPECT_EQ(world.validate(), "invalid");
    world.fake.bundles["new"] = std::map<std::string, std::string>{{"CFBundleShortVersionString", "3.1"}};
    EXPECT_EQ(world.validate(), "ok");
}

}  // namespace
