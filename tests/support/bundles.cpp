#include "tests/support/bundles.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <plist/plist.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "tests/support/scratch.hpp"

#ifndef QUILLMERE_SEAL_TOOL
#error "QUILLMERE_SEAL_TOOL must name the built quillmere-seal"
#endif

namespace bundles {
namespace {

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

std::string makeKey(const std::string& path) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"),
                                                             EVP_PKEY_free);
    if (!key) throw std::runtime_error("cannot make an Ed25519 key");
    std::unique_ptr<BIO, decltype(&BIO_free)> file(BIO_new_file(path.c_str(), "w"), BIO_free);
    if (!file || PEM_write_bio_PrivateKey(file.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw std::runtime_error("cannot write the key " + path);
    return path;
}

std::string recordingScript(const std::string& file) {
    const std::string partial = quoted(file + ".partial");
    return "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + partial + " && mv -f " + partial + " " + quoted(file) + "\n";
}

void writeInfoPlist(const std::string& bundle, const Info& info) {
    std::unique_ptr<void, decltype(&plist_free)> root(plist_new_dict(), plist_free);
    const auto set = [&](const char* key, plist_t value) { plist_dict_set_item(root.get(), key, value); };
    if (info.identifier) set("CFBundleIdentifier", plist_new_string(info.identifier->c_str()));
    if (info.versionNumber) set("CFBundleShortVersionString", plist_new_uint(*info.versionNumber));
    else if (info.version) set("CFBundleShortVersionString", plist_new_string(info.version->c_str()));
    if (info.executable) set("CFBundleExecutable", plist_new_string(info.executable->c_str()));
    set("CFBundlePackageType", plist_new_string("APPL"));

    char* bytes = nullptr;
    uint32_t length = 0;
    if (info.binary) plist_to_bin(root.get(), &bytes, &length);
    else plist_to_xml(root.get(), &bytes, &length);
    if (bytes == nullptr) throw std::runtime_error("cannot write a property list");
    const std::string content(bytes, length);
    if (info.binary) plist_to_bin_free(bytes);
    else plist_to_xml_free(bytes);
    scratch::writeFile(bundle + "/Contents/Info.plist", content);
}

void writeBundle(const std::string& bundle, const Info& info) {
    if (scratch::exists(bundle)) throw std::runtime_error(bundle + " exists already");
    writeInfoPlist(bundle, info);
    if (info.executable) scratch::writeFile(bundle + "/Contents/MacOS/" + *info.executable, info.script, 0755);
    const std::string framework = bundle + "/Contents/Frameworks/Engine.framework";
    scratch::writeFile(framework + "/Versions/A/Engine", "\x7f" "ELF engine code\n", 0755);
    std::filesystem::create_symlink("Versions/A/Engine", framework + "/Engine");
    scratch::writeFile(bundle + "/Contents/Resources/game.pck", "game content\n");
}

void seal(const std::string& bundle, const std::string& key) {
    const auto result = scratch::runProgram(QUILLMERE_SEAL_TOOL, {QUILLMERE_SEAL_TOOL, key, bundle});
    if (result.status != 0) throw std::runtime_error("quillmere-seal failed: " + result.err);
}

void makeSealed(const std::string& bundle, const std::string& key, const Info& info) {
    writeBundle(bundle, info);
    seal(bundle, key);
}

void writeSeal(const std::string& bundle, const std::string& key, const std::string& manifest) {
    std::unique_ptr<BIO, decltype(&BIO_free)> file(BIO_new_file(key.c_str(), "r"), BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        file ? PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char signature[64];
    std::size_t length = sizeof signature;
    if (!pkey || !context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1 ||
        EVP_DigestSign(context.get(), signature, &length, reinterpret_cast<const unsigned char*>(manifest.data()),
                       manifest.size()) != 1)
        throw std::runtime_error("cannot sign with " + key);
    scratch::writeFile(bundle + "/Contents/_Seal/Manifest", manifest);
    scratch::writeFile(bundle + "/Contents/_Seal/Signature", std::string(reinterpret_cast<char*>(signature), length));
}

}  // namespace bundles
