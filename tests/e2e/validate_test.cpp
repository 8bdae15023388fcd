// Validation of the new bundle on the real platform: real seals, real
// information dictionaries and the assessment stand-in.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "platform/system.hpp"
#include "tests/support/bundles.hpp"
#include "tests/support/recording_platform.hpp"
#include "tests/support/scratch.hpp"
#include "updater/tools.hpp"
#include "updater/updater.hpp"

namespace {

namespace fs = std::filesystem;

// An installed bundle and a copy to validate, each sealed by the maker.
struct Update {
    Update() {
        bundles::makeKey(key);
        bundles::makeKey(otherKey);
    }
    // Validates `fresh` against `installed` with `version` expected; names
    // the outcome, and tells in `assessed` whether the assessment started.
    std::string validate(const std::string& version = "2.0") {
        updater::os = &platform;
        updater::files = &platform.defaultManager();
        updater::args = {installed + "/Contents/MacOS/QuillmereUpdate", dir / "QUILLMERE.dmg", "0", version, "2"};
        updater::current = platform::Url::fromAbsolutePath(installed);
        platform.calls.clear();
        std::string outcome;
        try {
            updater::validate(platform::Url::fromAbsolutePath(fresh));
            outcome = "ok";
        } catch (updater::Failure f) {
            outcome = f == updater::Failure::invalid ? "invalid" : f == updater::Failure::command ? "command" : "swap";
        } catch (const platform::Error&) {
            outcome = "platform";
        }
        assessed = !platform.calls.empty();
        return outcome;
    }
    scratch::Dir dir;
    const std::string key = dir / "maker.pem";
    const std::string otherKey = dir / "stranger.pem";
    const std::string installed = dir / "Games/QUILLMERE.app";
    const std::string fresh = dir / "tmp/QUILLMERE.app";
    recording::RecordingPlatform platform;
    bool assessed = false;
};

const bundles::Info v1{.version = "1.0"};
const bundles::Info v2{.version = "2.0"};

TEST(ValidateBundle, ASealedUpdateOfTheSameMakerPassesAndIsAssessed) {
    Update update;
    bundles::makeSealed(update.installed, update.key, v1);
    bundles::makeSealed(update.fresh, update.key, v2);
    EXPECT_EQ(update.validate(), "ok");
    EXPECT_EQ(update.platform.calls, std::vector<std::string>{std::string("start ") + updater::tools::spctl +
                                                              " --assess --type execute " + update.fresh});
}

TEST(ValidateBundle, AnyChangeAfterSealingFailsTheSignatureBeforeTheAssessment) {
    const std::string engine = "Contents/Frameworks/Engine.framework/Versions/A/Engine";
    const std::string link = "Contents/Frameworks/Engine.framework/Engine";
    using Tamper = std::function<void(const std::string& bundle, const Update&)>;
    const std::pair<const char*, Tamper> cases[] = {
        {"nested code changed, same size",
         [&](const std::string& b, const Update&) {
             scratch::writeFile(b + "/" + engine,
                                "\x7f"
                                "ELF engine codE\n",
                                0755);
         }},
        {"nested code grown",
         [&](const std::string& b, const Update&) {
             scratch::writeFile(b + "/" + engine,
                                "\x7f"
                                "ELF engine code\n\n",
                                0755);
         }},
        {"main executable changed",
         [](const std::string& b, const Update&) {
             scratch::writeFile(b + "/Contents/MacOS/QUILLMERE", "#!/bin/sh\nexit 1\n", 0755);
         }},
        {"information dictionary changed",
         [](const std::string& b, const Update&) { bundles::writeInfoPlist(b, {.version = "2.0", .binary = true}); }},
        {"content removed",
         [](const std::string& b, const Update&) { fs::remove(b + "/Contents/Resources/game.pck"); }},
        {"nested code removed", [&](const std::string& b, const Update&) { fs::remove(b + "/" + engine); }},
        {"directory removed", [](const std::string& b, const Update&) { fs::remove_all(b + "/Contents/Resources"); }},
        {"file added into nested code",
         [](const std::string& b, const Update&) {
             scratch::writeFile(b + "/Contents/Frameworks/Engine.framework/Versions/A/Plugin.so", "code", 0755);
         }},
        {"empty directory added",
         [](const std::string& b, const Update&) { fs::create_directory(b + "/Contents/PlugIns"); }},
        {"file added beside Contents",
         [](const std::string& b, const Update&) { scratch::writeFile(b + "/README", "hi"); }},
        {"file added into the seal's directory",
         [](const std::string& b, const Update&) { scratch::writeFile(b + "/Contents/_Seal/Extra", "x"); }},
        {"file named with a line break added",
         [](const std::string& b, const Update&) { scratch::writeFile(b + "/Contents/Resources/a\nb", "x"); }},
        {"mode of nested code changed",
         [&](const std::string& b, const Update&) { fs::permissions(b + "/" + engine, fs::perms(0644)); }},
        {"mode of content changed",
         [](const std::string& b, const Update&) {
             fs::permissions(b + "/Contents/Resources/game.pck", fs::perms(0600));
         }},
        {"mode of a directory changed",
         [](const std::string& b, const Update&) { fs::permissions(b + "/Contents/Resources", fs::perms(0700)); }},
        {"file retyped as a directory",
         [](const std::string& b, const Update&) {
             fs::remove(b + "/Contents/Resources/game.pck");
             fs::create_directory(b + "/Contents/Resources/game.pck");
         }},
        {"file replaced by a link to an identical copy",
         [](const std::string& b, const Update& u) {
             const std::string pck = b + "/Contents/Resources/game.pck";
             fs::copy_file(pck, u.dir / "copy.pck");
             fs::remove(pck);
             fs::create_symlink(u.dir / "copy.pck", pck);
         }},
        {"link replaced by the file it names",
         [&](const std::string& b, const Update&) {
             fs::remove(b + "/" + link);
             fs::copy_file(b + "/" + engine, b + "/" + link);
             fs::permissions(b + "/" + link, fs::perms(0755));
         }},
        {"link retargeted to the same file",
         [&](const std::string& b, const Update&) {
             fs::remove(b + "/" + link);
             fs::create_symlink("Versions/A/../A/Engine", b + "/" + link);
         }},
        {"signature flipped",
         [](const std::string& b, const Update&) {
             std::string signature = scratch::readFile(b + "/Contents/_Seal/Signature");
             signature[7] ^= 1;
             scratch::writeFile(b + "/Contents/_Seal/Signature", signature);
         }},
        {"signature cut short",
         [](const std::string& b, const Update&) {
             scratch::writeFile(b + "/Contents/_Seal/Signature",
                                scratch::readFile(b + "/Contents/_Seal/Signature").substr(0, 63));
         }},
        {"manifest edited to list an added file",
         [](const std::string& b, const Update&) {
             scratch::writeFile(b + "/Contents/Resources/more.pck", "");
             const std::string manifest = scratch::readFile(b + "/Contents/_Seal/Manifest");
             scratch::writeFile(b + "/Contents/_Seal/Manifest",
                                manifest +
                                    "f 0644 e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855 "
                                    "Contents/Resources/more.pck\n");
         }},
        {"seal removed", [](const std::string& b, const Update&) { fs::remove_all(b + "/Contents/_Seal"); }},
        {"resealed by another key", [](const std::string& b, const Update& u) { bundles::seal(b, u.otherKey); }},
        {"resealed under another identifier",
         [](const std::string& b, const Update& u) {
             bundles::writeInfoPlist(b, {.identifier = "com.stranger.game", .version = "2.0"});
             bundles::seal(b, u.key);
         }},
    };
    for (const auto& [name, tamper] : cases) {
        SCOPED_TRACE(name);
        Update update;
        bundles::makeSealed(update.installed, update.key, v1);
        bundles::makeSealed(update.fresh, update.key, v2);
        tamper(update.fresh, update);
        EXPECT_EQ(update.validate(), "invalid");
        EXPECT_FALSE(update.assessed);
    }
}

TEST(ValidateBundle, AnInstalledBundleWithoutAUsableSealRefusesEveryUpdate) {
    using Arrange = std::function<void(const Update&)>;
    const std::pair<const char*, Arrange> installed[] = {
        {"never sealed", [](const Update& u) { bundles::writeBundle(u.installed, v1); }},
        {"seal removed",
         [](const Update& u) {
             bundles::makeSealed(u.installed, u.key, v1);
             fs::remove_all(u.installed + "/Contents/_Seal");
         }},
        {"signature broken",
         [](const Update& u) {
             bundles::makeSealed(u.installed, u.key, v1);
             scratch::writeFile(u.installed + "/Contents/_Seal/Signature", std::string(64, 'x'));
         }},
        {"manifest replaced by a link to a good one",
         [](const Update& u) {
             bundles::makeSealed(u.installed, u.key, v1);
             bundles::makeSealed(u.dir / "Other.app", u.key, v1);
             fs::remove(u.installed + "/Contents/_Seal/Manifest");
             fs::create_symlink(u.dir / "Other.app/Contents/_Seal/Manifest", u.installed + "/Contents/_Seal/Manifest");
         }},
        {"not a bundle", [](const Update& u) { scratch::makeDirs(u.installed + "/MacOS"); }},
        {"missing", [](const Update&) {}},
    };
    const std::pair<const char*, Arrange> fresh[] = {
        {"sealed by the maker", [](const Update& u) { bundles::makeSealed(u.fresh, u.key, v2); }},
        {"never sealed", [](const Update& u) { bundles::writeBundle(u.fresh, v2); }},
        {"missing", [](const Update&) {}},
    };
    for (const auto& [installedName, arrangeInstalled] : installed) {
        for (const auto& [freshName, arrangeFresh] : fresh) {
            SCOPED_TRACE(std::string("installed ") + installedName + ", new " + freshName);
            Update update;
            arrangeInstalled(update);
            arrangeFresh(update);
            EXPECT_EQ(update.validate(), "invalid");
            EXPECT_FALSE(update.assessed);
        }
    }
}

TEST(ValidateBundle, TheVersionOfARealInformationDictionary) {
    struct Case {
        const char* name;
        bundles::Info info;
        std::string expected;
        std::string outcome;
    };
    const Case cases[] = {
        {"XML", {.version = "2.0"}, "2.0", "ok"},
        {"binary", {.version = "2.0", .binary = true}, "2.0", "ok"},
        {"decomposed against precomposed", {.version = "2.0-cafe\u0301"}, "2.0-caf\u00e9", "ok"},
        {"precomposed against decomposed, binary",
         {.version = "2.0-caf\u00e9", .binary = true},
         "2.0-cafe\u0301",
         "ok"},
        {"longer", {.version = "1.2.0"}, "1.2", "invalid"},
        {"blank before", {.version = " 1.2"}, "1.2", "invalid"},
        {"blank after", {.version = "1.2 "}, "1.2", "invalid"},
        {"letter case", {.version = "1.2b"}, "1.2B", "invalid"},
        {"a number", {.versionNumber = 2}, "2", "invalid"},
        {"a number, binary", {.versionNumber = 2, .binary = true}, "2", "invalid"},
        {"missing", {.version = std::nullopt}, "2.0", "invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Update update;
        bundles::makeSealed(update.installed, update.key, v1);
        bundles::makeSealed(update.fresh, update.key, c.info);
        EXPECT_EQ(update.validate(c.expected), c.outcome);
        EXPECT_EQ(update.assessed, c.outcome == "ok");
    }
}

TEST(ValidateBundle, AnAssessmentRejectionIsACommandFailure) {
    // Each bundle is sealed as it stands, so only the assessment can object.
    const std::pair<const char*, std::function<void(const std::string&)>> cases[] = {
        {"no main executable named",
         [](const std::string& b) { bundles::writeBundle(b, {.version = "2.0", .executable = std::nullopt}); }},
        {"main executable absent",
         [](const std::string& b) {
             bundles::writeBundle(b, v2);
             fs::remove(b + "/Contents/MacOS/QUILLMERE");
         }},
        {"main executable not executable",
         [](const std::string& b) {
             bundles::writeBundle(b, v2);
             fs::permissions(b + "/Contents/MacOS/QUILLMERE", fs::perms(0644));
         }},
    };
    for (const auto& [name, write] : cases) {
        SCOPED_TRACE(name);
        Update update;
        bundles::makeSealed(update.installed, update.key, v1);
        write(update.fresh);
        bundles::seal(update.fresh, update.key);
        EXPECT_EQ(update.validate(), "command");
        EXPECT_TRUE(update.assessed);
    }
}

TEST(BundleInformation, WhatOpensAndWhatReads) {
    scratch::Dir dir;
    auto& os = platform::system();
    const auto info = [&](const std::string& bundle) -> std::optional<std::string> {
        const auto opened = os.bundle(platform::Url::fromAbsolutePath(bundle));
        if (!opened) return "no bundle";
        const auto dictionary = opened->infoDictionary();
        if (!dictionary) return "no dictionary";
        return dictionary->text("CFBundleShortVersionString");
    };
    bundles::writeBundle(dir / "xml.app", {.version = "2.0"});
    bundles::writeBundle(dir / "binary.app", {.version = "2.0", .binary = true});
    bundles::writeBundle(dir / "number.app", {.versionNumber = 2});
    bundles::writeBundle(dir / "empty.app");
    scratch::writeFile(dir / "empty.app/Contents/Info.plist",
                       "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>");
    bundles::writeBundle(dir / "array.app");
    scratch::writeFile(dir / "array.app/Contents/Info.plist",
                       "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>");
    bundles::writeBundle(dir / "garbage.app");
    scratch::writeFile(dir / "garbage.app/Contents/Info.plist", "<plist><dict><key>CFBundle");
    bundles::writeBundle(dir / "zero.app");
    scratch::writeFile(dir / "zero.app/Contents/Info.plist", "");
    bundles::writeBundle(dir / "missing.app");
    fs::remove(dir / "missing.app/Contents/Info.plist");
    bundles::writeBundle(dir / "linked.app");
    fs::remove(dir / "linked.app/Contents/Info.plist");
    fs::create_symlink(dir / "xml.app/Contents/Info.plist", dir / "linked.app/Contents/Info.plist");
    bundles::writeBundle(dir / "fifo.app");
    fs::remove(dir / "fifo.app/Contents/Info.plist");
    ASSERT_EQ(::mkfifo((dir / "fifo.app/Contents/Info.plist").c_str(), 0644), 0);
    bundles::writeBundle(dir / "huge.app");
    fs::resize_file(dir / "huge.app/Contents/Info.plist", std::uintmax_t{1} << 31);
    scratch::writeFile(dir / "file.app", "not a directory");
    fs::create_directory_symlink(dir / "xml.app", dir / "link.app");

    EXPECT_EQ(info(dir / "xml.app"), "2.0");
    EXPECT_EQ(info(dir / "binary.app"), "2.0");  // a binary dictionary reads like an XML one
    EXPECT_EQ(info(dir / "number.app"), std::nullopt);
    EXPECT_EQ(info(dir / "empty.app"), std::nullopt);
    EXPECT_EQ(info(dir / "array.app"), "no dictionary");
    EXPECT_EQ(info(dir / "garbage.app"), "no dictionary");
    EXPECT_EQ(info(dir / "zero.app"), "no dictionary");
    EXPECT_EQ(info(dir / "missing.app"), "no dictionary");
    EXPECT_EQ(info(dir / "linked.app"), "no dictionary");  // the seal covers the link, not its target
    EXPECT_EQ(info(dir / "fifo.app"), "no dictionary");    // and nothing waits for a writer
    EXPECT_EQ(info(dir / "huge.app"), "no dictionary");
    EXPECT_EQ(info(dir / "file.app"), "no bundle");
    EXPECT_EQ(info(dir / "link.app"), "no bundle");  // what it points to is nobody's copy
    EXPECT_EQ(info(dir / "absent.app"), "no bundle");
}

// A binary list whose one key holds a chain of `depth` arrays, each naming
// the next `fan` times; the last one names the first when `cycle` is set.
std::string chainedBinaryList(std::uint32_t depth, unsigned fan, bool cycle = false) {
    const auto be32 = [](std::uint64_t v) {
        std::string out;
        for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
        return out;
    };
    std::string data = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (std::uint32_t i = 0; i < depth; ++i) {
        offsets.push_back(data.size());
        const bool last = i + 1 == depth;
        if (last && !cycle) {
            data += static_cast<char>(0xA0);
            continue;
        }
        data += static_cast<char>(0xA0 | fan);
        for (unsigned k = 0; k < fan; ++k) data += be32(last ? 0 : i + 1);
    }
    offsets.push_back(data.size());  // the top dictionary: one key, one value
    data += static_cast<char>(0xD1) + be32(depth + 1) + be32(0);
    offsets.push_back(data.size());
    data +=
        "\x51"
        "a";
    const std::uint64_t table = data.size();
    for (const auto offset : offsets) data += be32(offset);
    data += std::string(6, '\0') + "\x04\x04";
    const auto be64 = [&](std::uint64_t v) { return be32(v >> 32) + be32(v & 0xFFFFFFFF); };
    return data + be64(offsets.size()) + be64(depth) + be64(table);
}

// A binary list whose one key holds an array naming one string (or data)
// object `references` times; one-byte references keep it small on disk.
std::string sharedObjectList(std::uint32_t size, std::uint32_t references, unsigned char type) {
    const auto be32 = [](std::uint64_t v) {
        std::string out;
        for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
        return out;
    };
    std::string data = "bplist00";
    std::vector<std::uint64_t> offsets{data.size()};  // 0: the top dictionary, "a" (2) to the array (1)
    data += "\xD1\x02\x01";
    offsets.push_back(data.size());  // 1: the array
    data += "\xAF\x12" + be32(references) + std::string(references, '\x03');
    offsets.push_back(data.size());  // 2: the key
    data += "\x51" "a";
    offsets.push_back(data.size());  // 3: the shared object, `size` units long
    data += static_cast<char>(type << 4 | 0xF) + std::string("\x12") + be32(size) +
            std::string(type == 0x6 ? 2 * std::size_t{size} : size, 'x');
    const std::uint64_t table = data.size();
    for (const auto offset : offsets) data += be32(offset);
    data += std::string(6, '\0') + "\x04\x01";
    const auto be64 = [&](std::uint64_t v) { return be32(v >> 32) + be32(v & 0xFFFFFFFF); };
    return data + be64(offsets.size()) + be64(0) + be64(table);
}

// libplist copies a shared string or data object anew for each reference.
TEST(BundleInformation, WhatSharedObjectsWouldCostIsCountedForEveryReference) {
    scratch::Dir dir;
    auto& os = platform::system();
    struct Case {
        const char* name;
        std::uint32_t size, references;
        unsigned char type;  // 4 data, 5 ASCII string, 6 UTF-16 string
        bool opens;
    };
    const Case cases[] = {
        {"a 20 KB string named 130,000 times: 150 KB on disk, gigabytes built", 20000, 130000, 0x5, false},
        {"data named as often", 20000, 130000, 0x4, false},
        {"a UTF-16 string named as often", 10000, 130000, 0x6, false},
        {"a string a little under the whole file's limit, named once", 7u << 20, 1, 0x5, true},
        {"a 20 KB string named a hundred times", 20000, 100, 0x5, true},
        {"a 1 MiB UTF-16 string named twice", 1u << 19, 2, 0x6, true},
    };
    for (const auto& c : cases) {
        const std::string bundle = dir / "QUILLMERE.app";
        scratch::writeFile(bundle + "/Contents/Info.plist", sharedObjectList(c.size, c.references, c.type));
        const auto opened = os.bundle(platform::Url::fromAbsolutePath(bundle));
        EXPECT_EQ(opened && opened->infoDictionary() != nullptr, c.opens) << c.name;
    }
}

TEST(BundleInformation, HostileListsAreRefusedBeforeTheyAreBuilt) {
    scratch::Dir dir;
    auto& os = platform::system();
    const auto opens = [&](const std::string& content) {
        const std::string bundle = dir / "QUILLMERE.app";
        scratch::writeFile(bundle + "/Contents/Info.plist", content);
        const auto opened = os.bundle(platform::Url::fromAbsolutePath(bundle));
        return opened && opened->infoDictionary() != nullptr;
    };
    const auto nestedXml = [](int depth) {
        std::string text = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>";
        for (int i = 0; i < depth; ++i) text += "<array>";
        for (int i = 0; i < depth; ++i) text += "</array>";
        return text + "</dict></plist>";
    };
    const auto start = std::chrono::steady_clock::now();
    // Shapes a real information dictionary may have still read.
    EXPECT_TRUE(opens(nestedXml(50)));
    EXPECT_TRUE(opens(chainedBinaryList(50, 1)));
    EXPECT_TRUE(opens(chainedBinaryList(12, 2)));  // shared objects, a few thousand once built
    // Stack overflow or gigabytes of nodes otherwise.
    EXPECT_FALSE(opens(nestedXml(200000)));
    EXPECT_FALSE(opens(chainedBinaryList(200000, 1)));
    EXPECT_FALSE(opens(chainedBinaryList(40, 2)));  // 300 bytes that would build 2^40 nodes
    EXPECT_FALSE(opens(chainedBinaryList(3, 1, true)));
    EXPECT_FALSE(opens(chainedBinaryList(1, 1, true)));
    // Trailers that point anywhere.
    std::string list = chainedBinaryList(3, 1);
    for (const std::size_t at : {list.size() - 26, list.size() - 25, list.size() - 9, list.size() - 1}) {
        std::string broken = list;
        broken[at] = static_cast<char>(0xFF);
        EXPECT_FALSE(opens(broken)) << at;
    }
    EXPECT_FALSE(opens("bplist00"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

}  // namespace
