// The seal of a bundle, the signing tool and the assessment stand-in, on real bundles.
#include <gtest/gtest.h>

#include "platform/seal_linux.hpp"
#include "tests/support/bundles.hpp"
#include "tests/support/scratch.hpp"

namespace {

TEST(Seal, ASealedBundleVerifiesWithItsIdentifierAndKey) {
    scratch::Dir dir;
    const auto key = bundles::makeKey(dir / "maker.pem");
    bundles::makeSealed(dir / "QUILLMERE.app", key);
    std::string reason;
    const auto identity = platform::seal::verifyBundle(dir / "QUILLMERE.app", &reason);
    ASSERT_TRUE(identity) << reason;
    EXPECT_EQ(identity->identifier, bundles::identifier);
    EXPECT_EQ(identity->key.size(), 64u);
    EXPECT_EQ(platform::seal::readSeal(dir / "QUILLMERE.app"), identity);
}

}  // namespace
