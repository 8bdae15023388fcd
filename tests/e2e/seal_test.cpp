// The seal of a bundle, the signing tool and the assessment stand-in, on real bundles.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/seal_linux.hpp"
#include "platform/system.hpp"
#include "tests/support/bundles.hpp"
#include "tests/support/scratch.hpp"
#include "updater/tools.hpp"

namespace {

namespace fs = std::filesystem;

const std::string sealTool = QUILLMERE_BINARY_DIR "/tools/quillmere-seal";

bool verifies(const std::string& bundle) { return platform::seal::verifyBundle(bundle).has_value(); }

int assess(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {updater::tools::spctl};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return scratch::runProgram(updater::tools::spctl, argv).status;
}

// Writes a key of another kind than Ed25519, or only a public key, as PEM.
void writeOtherKey(const std::string& path, const char* type, bool publicOnly = false) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        std::string(type) == "RSA"  ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{2048})
        : std::string(type) == "EC" ? EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")
                                    : EVP_PKEY_Q_keygen(nullptr, nullptr, type),
        EVP_PKEY_free);
    ASSERT_TRUE(key);
    std::unique_ptr<BIO, decltype(&BIO_free)> file(BIO_new_file(path.c_str(), "w"), BIO_free);
    ASSERT_TRUE(file);
    ASSERT_EQ(publicOnly ? PEM_write_bio_PUBKEY(file.get(), key.get())
                         : PEM_write_bio_PrivateKey(file.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr),
              1);
}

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

TEST(Seal, OnlyABundleDirectoryIsCode) {
    scratch::Dir dir;
    bundles::writeBundle(dir / "Good.app");
    scratch::writeFile(dir / "File.app", "x");
    scratch::makeDirs(dir / "Bare.app/MacOS");
    scratch::makeDirs(dir / "Linked.app");
    fs::create_symlink(dir / "Good.app/Contents", dir / "Linked.app/Contents");
    scratch::makeDirs(dir / "Flat.app");
    scratch::writeFile(dir / "Flat.app/Contents", "x");
    // A link to a bundle is a pointer into storage the check does not cover.
    fs::create_directory_symlink(dir / "Good.app", dir / "Link.app");
    auto& os = platform::system();
    const auto code = [&](const std::string& path) {
        std::unique_ptr<platform::StaticCode> object;
        const int status = os.staticCodeCreateWithPath(platform::Url::fromAbsolutePath(path), 0, object);
        EXPECT_EQ(status == 0, object != nullptr) << path;
        return status == 0;
    };
    EXPECT_TRUE(code(dir / "Good.app"));  // sealed or not: the signature is checked later
    for (const char* name : {"File.app", "Bare.app", "Linked.app", "Flat.app", "Link.app", "Absent.app"})
        EXPECT_FALSE(code(dir / name)) << name;
}

TEST(Seal, ALinkToASealedBundleIsNotSealed) {
    scratch::Dir dir;
    const auto key = bundles::makeKey(dir / "maker.pem");
    bundles::makeSealed(dir / "Real.app", key);
    fs::create_directory_symlink(dir / "Real.app", dir / "QUILLMERE.app");
    ASSERT_TRUE(verifies(dir / "Real.app"));
    EXPECT_FALSE(verifies(dir / "QUILLMERE.app"));
    EXPECT_FALSE(platform::seal::readSeal(dir / "QUILLMERE.app"));
    EXPECT_NE(assess({"--assess", "--type", "execute", dir / "QUILLMERE.app"}), 0);
}

TEST(SigningTool, RefusesWhatItCannotSealWith) {
    scratch::Dir dir;
    bundles::makeKey(dir / "maker.pem");
    writeOtherKey(dir / "rsa.pem", "RSA");
    writeOtherKey(dir / "ec.pem", "EC");
    writeOtherKey(dir / "x25519.pem", "X25519");
    writeOtherKey(dir / "public.pem", "ED25519", true);
    scratch::writeFile(dir / "garbage.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
    bundles::writeBundle(dir / "QUILLMERE.app");
    bundles::writeBundle(dir / "Nameless.app", {.identifier = std::nullopt});
    bundles::writeBundle(dir / "Fifo.app");
    ASSERT_EQ(::mkfifo((dir / "Fifo.app/Contents/Resources/pipe").c_str(), 0644), 0);
    scratch::makeDirs(dir / "Bare.app");

    struct Case {
        std::vector<std::string> arguments;
        int status;
    };
    const Case cases[] = {
        {{}, 2},
        {{dir / "maker.pem"}, 2},
        {{dir / "maker.pem", dir / "QUILLMERE.app", "extra"}, 2},
        {{dir / "absent.pem", dir / "QUILLMERE.app"}, 1},
        {{dir / "rsa.pem", dir / "QUILLMERE.app"}, 1},
        {{dir / "ec.pem", dir / "QUILLMERE.app"}, 1},
        {{dir / "x25519.pem", dir / "QUILLMERE.app"}, 1},
        {{dir / "public.pem", dir / "QUILLMERE.app"}, 1},
        {{dir / "garbage.pem", dir / "QUILLMERE.app"}, 1},
        {{dir.path(), dir / "QUILLMERE.app"}, 1},
        {{dir / "maker.pem", dir / "Nameless.app"}, 1},
        {{dir / "maker.pem", dir / "Fifo.app"}, 1},
        {{dir / "maker.pem", dir / "Bare.app"}, 1},
        {{dir / "maker.pem", dir / "Absent.app"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        std::vector<std::string> argv = {sealTool};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const auto result = scratch::runProgram(sealTool, argv);
        EXPECT_EQ(result.status, c.status);
        EXPECT_FALSE(result.err.empty());
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1);  // one line
    }
    for (const char* bundle : {"QUILLMERE.app", "Nameless.app", "Fifo.app", "Bare.app"})
        EXPECT_FALSE(scratch::exists(dir / bundle + "/Contents/_Seal/Signature")) << bundle;
}

TEST(Assessment, AcceptsAVerifiedRunnableBundleOnly) {
    scratch::Dir dir;
    const auto maker = bundles::makeKey(dir / "maker.pem");
    const auto stranger = bundles::makeKey(dir / "stranger.pem");
    bundles::makeSealed(dir / "Good.app", maker);
    bundles::makeSealed(dir / "Stranger.app", stranger);
    bundles::makeSealed(dir / "Changed.app", maker);
    scratch::writeFile(dir / "Changed.app/Contents/Resources/game.pck", "other content\n");
    bundles::writeBundle(dir / "Unsealed.app");
    bundles::writeBundle(dir / "Idle.app");
    fs::permissions(dir / "Idle.app/Contents/MacOS/QUILLMERE", fs::perms(0644));
    bundles::seal(dir / "Idle.app", maker);
    bundles::writeBundle(dir / "LinkedExe.app", {.executable = "sh"});
    fs::remove(dir / "LinkedExe.app/Contents/MacOS/sh");
    fs::create_symlink("/bin/sh", dir / "LinkedExe.app/Contents/MacOS/sh");
    bundles::seal(dir / "LinkedExe.app", maker);
    bundles::writeBundle(dir / "LinkedMacOS.app", {.executable = "sh"});
    fs::remove_all(dir / "LinkedMacOS.app/Contents/MacOS");
    fs::create_symlink("/bin", dir / "LinkedMacOS.app/Contents/MacOS");
    bundles::seal(dir / "LinkedMacOS.app", maker);
    bundles::writeBundle(dir / "Escape.app", {.executable = "../../../outside"});
    bundles::seal(dir / "Escape.app", maker);
    scratch::makeDirs(dir / "Bare.app");

    const std::pair<std::string, int> table[] = {
        {"Good.app", 0},        {"Stranger.app", 0},  // no requirement here: any valid seal will do
        {"Changed.app", 3},     {"Unsealed.app", 3}, {"Idle.app", 3}, {"LinkedExe.app", 3},
        {"LinkedMacOS.app", 3}, {"Escape.app", 3},   {"Bare.app", 3}, {"Absent.app", 3},
    };
    for (const auto& [name, status] : table)
        EXPECT_EQ(assess({"--assess", "--type", "execute", dir / name}), status) << name;

    const std::vector<std::string> misuse[] = {
        {},
        {"--assess", "--type", "execute"},
        {"--assess", "--type", "install", dir / "Good.app"},
        {"--assess", "--type", "execute", dir / "Good.app", dir / "Good.app"},
        {"--type", "execute", "--assess", dir / "Good.app"},
        {"-a", "-t", "exec", dir / "Good.app"},
    };
    for (const auto& arguments : misuse) EXPECT_EQ(assess(arguments), 2) << testing::PrintToString(arguments);
}

TEST(SealInput, LinksAreSealedAsLinksAndNeverFollowed) {
    scratch::Dir dir;
    const auto key = bundles::makeKey(dir / "maker.pem");
    scratch::writeFile(dir / "outside/secret", "one");
    bundles::writeBundle(dir / "QUILLMERE.app");
    const std::string resources = dir / "QUILLMERE.app/Contents/Resources";
    fs::create_symlink(dir / "outside", resources + "/out");
    fs::create_symlink("/", resources + "/root");
    fs::create_symlink("loop", resources + "/loop");
    fs::create_symlink("absent", resources + "/dangling");
    bundles::seal(dir / "QUILLMERE.app", key);
    EXPECT_TRUE(verifies(dir / "QUILLMERE.app"));
    EXPECT_EQ(scratch::readFile(dir / "QUILLMERE.app/Contents/_Seal/Manifest").find("secret"), std::string::npos);

    // What a link points to is not the bundle's: changing it changes nothing.
    scratch::writeFile(dir / "outside/secret", "two");
    scratch::writeFile(dir / "outside/more", "three");
    EXPECT_TRUE(verifies(dir / "QUILLMERE.app"));

    // The seal's own parts are never reached through a link.
    bundles::makeSealed(dir / "Other.app", key);
    fs::remove_all(dir / "QUILLMERE.app/Contents/_Seal");
    fs::create_symlink(dir / "Other.app/Contents/_Seal", dir / "QUILLMERE.app/Contents/_Seal");
    EXPECT_FALSE(platform::seal::readSeal(dir / "QUILLMERE.app"));
    EXPECT_FALSE(verifies(dir / "QUILLMERE.app"));
}

TEST(SealInput, NamesOfAnyBytesAreKeptApart) {
    scratch::Dir dir;
    const auto key = bundles::makeKey(dir / "maker.pem");
    bundles::writeBundle(dir / "QUILLMERE.app");
    const std::string resources = dir / "QUILLMERE.app/Contents/Resources/";
    // Each name next to the text another one would be written as.
    const std::vector<std::string> names = {"a\nb", "a%0Ab", "a b", "a%20b", "100%", "\xff\x01", "-", "f 0644 x"};
    for (const auto& name : names) scratch::writeFile(resources + name, name);
    bundles::seal(dir / "QUILLMERE.app", key);
    ASSERT_TRUE(verifies(dir / "QUILLMERE.app"));
    for (const auto& name : names) {
        SCOPED_TRACE(testing::PrintToString(name));
        fs::rename(resources + name, dir / "aside");
        EXPECT_FALSE(verifies(dir / "QUILLMERE.app"));
        fs::rename(dir / "aside", resources + name);
    }
    EXPECT_TRUE(verifies(dir / "QUILLMERE.app"));
}

TEST(SealInput, OversizedOrSpecialSealFilesAreRefusedAtOnce) {
    scratch::Dir dir;
    const auto key = bundles::makeKey(dir / "maker.pem");
    using Arrange = std::function<void(const std::string& seal)>;
    const std::pair<const char*, Arrange> cases[] = {
        {"sparse manifest of 1 GiB",
         [](const std::string& s) { fs::resize_file(s + "/Manifest", std::uintmax_t{1} << 30); }},
        {"sparse signature of 1 GiB",
         [](const std::string& s) { fs::resize_file(s + "/Signature", std::uintmax_t{1} << 30); }},
        {"manifest is a FIFO",
         [](const std::string& s) {
             fs::remove(s + "/Manifest");
             ASSERT_EQ(::mkfifo((s + "/Manifest").c_str(), 0644), 0);
         }},
        {"signature is a directory",
         [](const std::string& s) {
             fs::remove(s + "/Signature");
             fs::create_directory(s + "/Signature");
         }},
        {"manifest is a link to a device",
         [](const std::string& s) {
             fs::remove(s + "/Manifest");
             fs::create_symlink("/dev/zero", s + "/Manifest");
         }},
    };
    int made = 0;
    for (const auto& [name, arrange] : cases) {
        SCOPED_TRACE(name);
        const std::string bundle = dir / ("B" + std::to_string(++made) + ".app");
        bundles::makeSealed(bundle, key);
        arrange(bundle + "/Contents/_Seal");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(platform::seal::readSeal(bundle));
        EXPECT_FALSE(verifies(bundle));
        EXPECT_EQ(assess({"--assess", "--type", "execute", bundle}), 3);
        // Refused from its size or type, not after reading it: nothing waits.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }
}

TEST(SealInput, SpecialFilesAndDeepTreesInTheBundleAreRefused) {
    scratch::Dir dir;
    const auto key = bundles::makeKey(dir / "maker.pem");
    bundles::makeSealed(dir / "Fifo.app", key);
    ASSERT_EQ(::mkfifo((dir / "Fifo.app/Contents/Resources/pipe").c_str(), 0644), 0);
    EXPECT_FALSE(verifies(dir / "Fifo.app"));

    std::string deep = "Contents/Resources";
    for (int level = 0; level < 300; ++level) deep += "/d";
    bundles::makeSealed(dir / "Deep.app", key);
    fs::create_directories(dir / "Deep.app/" + deep);
    EXPECT_FALSE(verifies(dir / "Deep.app"));
    const auto sealing = scratch::runProgram(sealTool, {sealTool, key, dir / "Deep.app"});
    EXPECT_EQ(sealing.status, 1);

    // A bundle a little deeper than any real one still seals.
    std::string nested = "Contents/Resources";
    for (int level = 0; level < 64; ++level) nested += "/d";
    bundles::writeBundle(dir / "Nested.app");
    scratch::writeFile(dir / "Nested.app/" + nested + "/leaf", "x");
    bundles::seal(dir / "Nested.app", key);
    EXPECT_TRUE(verifies(dir / "Nested.app"));
}

TEST(SealInput, ASignedButMalformedManifestNeverVerifies) {
    scratch::Dir dir;
    const auto key = bundles::makeKey(dir / "attacker.pem");
    bundles::makeSealed(dir / "Model.app", key);
    const std::string good = scratch::readFile(dir / "Model.app/Contents/_Seal/Manifest");
    const auto header = good.substr(0, good.find('\n', good.find("key ")) + 1);
    const auto body = good.substr(header.size());
    const auto firstLine = body.substr(0, body.find('\n') + 1);
    std::string upper = good;
    for (auto i = upper.find("key ") + 4; upper[i] != '\n'; ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
    std::string identifier = good;
    identifier.replace(identifier.find("com.quillmere.game"), 3, "%63om");  // the same text, spelt otherwise

    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"header only", "quillmere-seal 1\n"},
        {"other version", "quillmere-seal 2" + good.substr(16)},
        {"no items", header},
        {"no final line break", good.substr(0, good.size() - 1)},
        {"a line without fields", good + "garbage\n"},
        {"an empty line", good + "\n"},
        {"a line twice", header + firstLine + body},
        {"lines out of order", header + body.substr(firstLine.size()) + firstLine},
        {"key in capitals", upper},
        {"identifier spelt otherwise", identifier},
        {"identifier with a broken escape",
         header.substr(0, header.find("identifier ") + 11) + "%4\n" + header.substr(header.find("key ")) + body},
        {"no identifier", header.substr(0, header.find("identifier ")) + header.substr(header.find("key ")) + body},
        {"NUL inside", good + std::string("f 0644 - a\0b\n", 13)},
    };
    // The model rewritten as it is verifies: what fails below fails for its content.
    bundles::writeSeal(dir / "Model.app", key, good);
    ASSERT_TRUE(verifies(dir / "Model.app"));
    for (const auto& [name, manifest] : cases) {
        SCOPED_TRACE(name);
        bundles::writeSeal(dir / "Model.app", key, manifest);
        EXPECT_FALSE(verifies(dir / "Model.app"));
        EXPECT_EQ(assess({"--assess", "--type", "execute", dir / "Model.app"}), 3);
    }
}

}  // namespace
