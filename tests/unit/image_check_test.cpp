// The update image check: the name before any read, then the digest as text.
#include <gtest/gtest.h>

#include "tests/support/fake_platform.hpp"
#include "tests/support/scratch.hpp"
#include "updater/updater.hpp"

namespace {

using fake::FakePlatform;
using fake::Road;

// Checks `image` against `digest`; gives "ok", "invalid" or "platform".
std::string check(const Road& road, const std::string& image, const std::string& digest) {
    road.enter();
    updater::args[1] = image;
    updater::args[2] = digest;
    try {
        updater::checkImage();
        return "ok";
    } catch (updater::Failure f) {
        return f == updater::Failure::invalid ? "invalid" : "other failure";
    } catch (const platform::Error&) {
        return "platform";
    }
}

TEST(ImageName, AcceptedInAnyDirectoryOthersRefusedUnread) {
    struct Case {
        std::string path;
        bool accepted;
    };
    const Case cases[] = {
        {"/Downloads/QUILLMERE.dmg", true},
        {"QUILLMERE.dmg", true},
        {"../cache/QUILLMERE.dmg", true},
        {"/a b/c/QUILLMERE.dmg", true},
        {"/Downloads/quillmere.dmg", false},
        {"/Downloads/QUILLMERE.DMG", false},
        {"/Downloads/QUILLMERE.dmg.part", false},
        {"/Downloads/QUILLMERE (1).dmg", false},
        {"/Downloads/QUILLMERE-2.dmg", false},
        {"/Downloads/ QUILLMERE.dmg", false},
        {"/Downloads/QUILLMERE.dmg ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        FakePlatform fake;
        const Road road(fake);
        const std::string absolute = c.path.front() == '/' ? c.path : platform::Url::fromAbsolutePath("/work/" + c.path).path();
        fake.contents[absolute] = fake.contents[Road::image];
        EXPECT_EQ(check(road, c.path, road.digest), c.accepted ? "ok" : "invalid");
        EXPECT_EQ(fake.called("contentsOf"), c.accepted);
    }
}

TEST(ImageDigest, OnlyTheExactLowerCaseTextPasses) {
    FakePlatform probe;
    const std::string right = Road(probe).digest;
    std::string upper = right;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string changed = right;
    changed[10] = changed[10] == '0' ? '1' : '0';
    const std::pair<std::string, std::string> cases[] = {
        {right, "ok"},
        {upper, "invalid"},
        {right + "\n", "invalid"},
        {" " + right, "invalid"},
        {right.substr(0, 63), "invalid"},
        {right + "0", "invalid"},
        {changed, "invalid"},
        {"", "invalid"},
    };
    for (const auto& [digest, expected] : cases) {
        SCOPED_TRACE(digest);
        FakePlatform fake;
        EXPECT_EQ(check(Road(fake), Road::image, digest), expected);
        EXPECT_TRUE(fake.called("contentsOf"));  // the form is judged only by the comparison
    }
}

TEST(ImageDigest, ASingleChangedByteIsRefused) {
    FakePlatform fake;
    const Road road(fake);
    fake.contents[Road::image][3] ^= 1;
    EXPECT_EQ(check(road, Road::image, road.digest), "invalid");
}

TEST(ImageDigest, LeadingZeroBytesKeepTheirDigits) {
    // Content whose digest begins with byte 0x00 and then a byte below 0x10.
    std::string content;
    platform::Digest digest{};
    for (int n = 0; digest[0] != 0 || digest[1] >= 0x10 || content.empty(); ++n) {
        content = "image " + std::to_string(n);
        digest = platform::system().sha256({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()});
    }
    const std::string text = scratch::hex(digest);
    ASSERT_EQ(text.substr(0, 3), "000");
    FakePlatform fake;
    const Road road(fake);
    fake.contents[Road::image] = content;
    EXPECT_EQ(check(road, Road::image, text), "ok");
}

TEST(ImageDigest, AnUnreadableImageGivesTheReadingError) {
    FakePlatform fake;
    const Road road(fake);
    fake.fail("contentsOf");
    EXPECT_EQ(check(road, Road::image, ""), "platform");
}

}  // namespace
