// Every way out of the install transaction: the error it reports, what runs
// after the failing call, and what stands at the installed path.
#include <gtest/gtest.h>

#include "tests/support/fake_platform.hpp"
#include "updater/tools.hpp"
#include "updater/updater.hpp"

namespace {

using fake::FakePlatform;
using fake::Mode;
using fake::Road;

const std::string tmp = "/tmp/replacement-1";
const std::string volume = tmp + "/volume";
const std::string fresh = tmp + "/QUILLMERE.app";
const std::string attach = std::string("start ") + updater::tools::hdiutil + " attach " + Road::image +
                           " -readonly -nobrowse -mountpoint " + volume;
const std::string detach = std::string("start ") + updater::tools::hdiutil + " detach " + volume;
const std::string copy = std::string("start ") + updater::tools::ditto + " " + volume + "/QUILLMERE.app " + fresh;
const std::string assess = std::string("start ") + updater::tools::spctl + " --assess --type execute " + fresh;
const std::string relaunch =
    std::string("start ") + updater::tools::open + " -n " + Road::installed + " --args -- --updated";
const std::string exchange = std::string("renamex_np ") + Road::installed + " " + fresh + " 2";
const std::string removal = "removeItem " + tmp;

// Runs apply; names what it threw.
std::string outcome(const Road& road) {
    road.enter();
    try {
        updater::apply();
        return "none";
    } catch (updater::Failure f) {
        switch (f) {
            case updater::Failure::invalid: return "invalid";
            case updater::Failure::command: return "command";
            case updater::Failure::swap: return "swap";
        }
    } catch (const platform::Error&) {
        return "platform";
    }
    return "other";
}

struct Row {
    const char* name;
    std::function<void(FakePlatform&)> arrange;
    std::string failing;  // the call after which `after` is counted
    std::string error;
    std::vector<std::string> after;
    std::string installed;  // label at the installed path afterwards
};

TEST(Apply, EveryWayOut) {
    const std::vector<Row> table = {
        {"0 image unreadable", [](FakePlatform& f) { f.fail("contentsOf"); },
         "contentsOf", "platform", {}, "old"},
        {"1 temporary directory", [](FakePlatform& f) { f.fail("itemReplacementDirectory"); },
         "itemReplacementDirectory", "platform", {}, "old"},
        {"2 mount point", [](FakePlatform& f) { f.fail("createDirectory"); },
         "createDirectory", "platform", {removal}, "old"},
        {"3 attach", [](FakePlatform& f) { f.fail(attach); },
         attach, "command", {removal}, "old"},
        {"3 attach cannot start", [](FakePlatform& f) { f.fail(attach, 1, Mode::error); },
         attach, "platform", {removal}, "old"},
        {"4 copy", [](FakePlatform& f) { f.fail(copy); },
         copy, "command", {detach, removal}, "old"},
        {"5 validate", [](FakePlatform& f) { f.fail("staticCodeCheckValidity"); },
         "staticCodeCheckValidity", "invalid", {detach, removal}, "old"},
        {"5 assessment", [](FakePlatform& f) { f.fail(assess); },
         assess, "command", {detach, removal}, "old"},
        {"6 swap", [](FakePlatform& f) { f.fail("renamex_np"); },
         exchange, "swap", {detach, removal}, "old"},
        {"7 relaunch, exchange back succeeds", [](FakePlatform& f) { f.fail(relaunch); },
         relaunch, "command", {exchange, detach, removal}, "old"},
        {"7 relaunch cannot start, exchange back succeeds", [](FakePlatform& f) { f.fail(relaunch, 1, Mode::error); },
         relaunch, "platform", {exchange, detach, removal}, "old"},
        {"7 relaunch, exchange back fails", [](FakePlatform& f) { f.fail(relaunch); f.fail("renamex_np", 2); },
         relaunch, "swap", {exchange, detach, removal}, "new"},
        {"success", [](FakePlatform&) {},
         relaunch, "none", {detach, removal}, "new"},
        {"8 detach fails after success", [](FakePlatform& f) { f.fail(detach); },
         relaunch, "none", {detach, removal}, "new"},
        {"8 detach fails after a failed copy", [](FakePlatform& f) { f.fail(copy); f.fail(detach); },
         copy, "command", {detach, removal}, "old"},
        {"9 removal fails after success", [](FakePlatform& f) { f.fail("removeItem"); },
         relaunch, "none", {detach, removal}, "new"},
        {"9 removal fails after a failed validation", [](FakePlatform& f) { f.fail("staticCodeCheckValidity"); f.fail("removeItem"); },
         "staticCodeCheckValidity", "invalid", {detach, removal}, "old"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        FakePlatform fake;
        const Road road(fake);
        row.arrange(fake);
        EXPECT_EQ(outcome(road), row.error);
        EXPECT_EQ(fake.callsAfter(row.failing), row.after);
        EXPECT_EQ(fake.at(Road::installed), row.installed);
        EXPECT_EQ(fake.live, 0);
    }
}

TEST(Apply, SuccessRunsTheRoadInOrderAndLeavesOnlyTheNewBundle) {
    FakePlatform fake;
    EXPECT_EQ(outcome(Road(fake)), "none");
    const std::vector<std::string> road = {
        "contentsOf " + std::string(Road::image),
        "itemReplacementDirectory " + std::string(Road::installed),
        "createDirectory " + volume,
        attach,
        copy,
        "staticCodeCreateWithPath " + std::string(Road::installed) + " 0",
        "codeCopyDesignatedRequirement 0",
        "staticCodeCreateWithPath " + fresh + " 0",
        "staticCodeCheckValidity 9",
        "bundle " + fresh,
        "infoDictionary",
        "text CFBundleShortVersionString",
        assess,
        exchange,
        relaunch,
        detach,
        removal,
    };
    EXPECT_EQ(fake.calls, road);
    // The old bundle went with the temporary directory; nothing else is left.
    EXPECT_EQ(fake.items, (std::map<std::string, std::string>{{Road::installed, "new"},
                                                              {std::string(Road::installed) + "/Contents", "new"},
                                                              {Road::image, "image"}}));
}

TEST(Apply, ImageWithoutTheBundleFailsAtTheCopy) {
    FakePlatform fake;
    Road road(fake);
    const auto mount = fake.tool;
    fake.tool = [&](const std::vector<std::string>& argv) {
        const int status = mount(argv);
        if (argv[1] == "attach") fake.items.erase(volume + "/QUILLMERE.app");
        return status;
    };
    EXPECT_EQ(outcome(road), "command");
    EXPECT_EQ(fake.callsAfter(copy), (std::vector<std::string>{detach, removal}));
    EXPECT_EQ(fake.at(Road::installed), "old");
}

}  // namespace
