#include "platform/seal_linux.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/descriptor_posix.hpp"
#include "platform/plist_linux.hpp"
#include "platform/system.hpp"

namespace platform::seal {
namespace {

constexpr char header[] = "quillmere-seal 1\n";
constexpr char sealDirectory[] = "Contents/_Seal";
constexpr char manifestName[] = "Manifest";
constexpr char signatureName[] = "Signature";
constexpr std::size_t keySize = 32;
constexpr std::size_t signatureSize = 64;
// Far above any real bundle's manifest; keeps a hostile one from eating memory.
constexpr off_t manifestLimit = off_t{256} << 20;
// Far deeper than any real bundle; keeps a hostile one from exhausting the
// stack or the descriptors, since each level is walked with one descriptor open.
constexpr int depthLimit = 256;

[[noreturn]] void fail(const std::string& what) { throw Error(what); }

struct Free {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    void operator()(BIO* bio) const { BIO_free(bio); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

std::string hex(const unsigned char* bytes, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool plain(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::strchr("-._~+,=@/", c) != nullptr;
}

// Anything but a small set of plain bytes becomes %XX, so that no name can
// bring a blank or a line break into the manifest.
std::string encode(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if (c != 0 && plain(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::optional<std::string> decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '%') {
            if (i + 2 >= text.size()) return std::nullopt;
            const int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else if (plain(c)) {
            out += static_cast<char>(c);
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// Opens the directory `name` in `at`, never through a link.
Descriptor openDirectory(int at, const char* name) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;
    const int fd = ::openat(at, name, flags);
    if (fd < 0) throwErrno(std::string("open directory ") + name);
    return Descriptor(fd);
}

// The whole content of a regular file of at most `limit` bytes, never through a link.
std::string readSmallFile(int at, const char* name, off_t limit) {
    Descriptor fd(::openat(at, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0) throwErrno(std::string("open ") + name);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throwErrno(std::string("stat ") + name);
    if (!S_ISREG(st.st_mode)) fail(std::string(name) + " is not a regular file");
    if (st.st_size > limit) fail(std::string(name) + " is too large");
    std::string content;
    char buffer[1 << 16];
    for (;;) {
        const auto n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throwErrno(std::string("read ") + name);
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
        if (static_cast<off_t>(content.size()) > limit) fail(std::string(name) + " is too large");
    }
    return content;
}

void writeFileAt(int at, const char* name, std::string_view content) {
    Descriptor fd(::openat(at, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (fd.get() < 0) throwErrno(std::string("create ") + name);
    while (!content.empty()) {
        const auto n = ::write(fd.get(), content.data(), content.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throwErrno(std::string("write ") + name);
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(fd.get()) != 0) throwErrno(std::string("sync ") + name);
}

class Hasher {
public:
    Hasher() : context_(EVP_MD_CTX_new()), buffer_((1 << 20) / sizeof(Page)) {
        if (!context_) fail("no digest context");
    }
    std::string text(std::string_view bytes) {
        start();
        update(bytes.data(), bytes.size());
        return finish();
    }
    // Streams the file, so that a large bundle needs no more than the buffer.
    std::string file(int fd, const std::string& path) {
        start();
        for (;;) {
            const auto n = ::read(fd, buffer_.data(), buffer_.size() * sizeof(Page));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throwErrno("read " + path);
            if (n == 0) break;
            update(buffer_.data(), static_cast<std::size_t>(n));
        }
        return finish();
    }

private:
    void start() {
        if (EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) fail("sha256 failed");
    }
    void update(const void* bytes, std::size_t size) {
        if (EVP_DigestUpdate(context_.get(), bytes, size) != 1) fail("sha256 failed");
    }
    std::string finish() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned length = 0;
        if (EVP_DigestFinal_ex(context_.get(), digest, &length) != 1) fail("sha256 failed");
        return hex(digest, length);
    }
    // Page-aligned: reads into a buffer a few bytes past a page boundary
    // copy far slower on some CPUs.
    struct alignas(4096) Page {
        char bytes[4096];
    };
    Owned<EVP_MD_CTX> context_;
    std::vector<Page> buffer_;
};

struct Item {
    std::string path;  // relative to the bundle, raw bytes
    std::string line;  // its manifest line
};

bool sealOwn(const std::string& path) {
    return path == std::string(sealDirectory) + "/" + manifestName ||
           path == std::string(sealDirectory) + "/" + signatureName;
}

// Lists everything below the directory `dir`, never following a link.
void walk(int dir, const std::string& prefix, int depth, Hasher& hasher, std::vector<Item>& items) {
    if (depth > depthLimit) fail(prefix + " is nested too deeply");
    const auto names = namesIn(dir, prefix.empty() ? std::string(".") : prefix);

    for (const auto& name : names) {
        const std::string path = prefix.empty() ? name : prefix + "/" + name;
        if (sealOwn(path)) continue;
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) throwErrno("stat " + path);
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        if (S_ISDIR(st.st_mode)) {
            Descriptor child = openDirectory(dir, name.c_str());
            // The seal's own directory is not listed; what else it holds is.
            if (path != sealDirectory) items.push_back({path, std::string("d ") + mode + " - " + encode(path) + "\n"});
            walk(child.get(), path, depth + 1, hasher, items);
        } else if (S_ISLNK(st.st_mode)) {
            std::vector<char> target(static_cast<std::size_t>(st.st_size) + 2);
            const auto n = ::readlinkat(dir, name.c_str(), target.data(), target.size());
            if (n < 0) throwErrno("read link " + path);
            if (static_cast<std::size_t>(n) >= target.size()) fail(path + " changed while it was read");
            const std::string digest = hasher.text(std::string_view(target.data(), static_cast<std::size_t>(n)));
            items.push_back({path, std::string("l ") + mode + " " + digest + " " + encode(path) + "\n"});
        } else if (S_ISREG(st.st_mode)) {
            Descriptor file(::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
            if (file.get() < 0) throwErrno("open " + path);
            struct stat opened {};
            if (::fstat(file.get(), &opened) != 0) throwErrno("stat " + path);
            if (opened.st_ino != st.st_ino || opened.st_dev != st.st_dev || !S_ISREG(opened.st_mode))
                fail(path + " changed while it was read");
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(opened.st_mode & 07777));
            const std::string digest = hasher.file(file.get(), path);
            items.push_back({path, std::string("f ") + mode + " " + digest + " " + encode(path) + "\n"});
        } else {
            fail(path + " is neither a file, a directory nor a link");
        }
    }
}

// The manifest as it would be written for the bundle open at `root` now.
std::string manifestFor(int root, const Identity& identity) {
    Hasher hasher;
    std::vector<Item> items;
    walk(root, "", 0, hasher, items);
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.path < b.path; });
    std::string manifest = header;
    manifest += "identifier " + encode(identity.identifier) + "\n";
    manifest += "key " + identity.key + "\n";
    for (const auto& item : items) manifest += item.line;
    return manifest;
}

Descriptor openBundle(const std::string& bundle) {
    // A link at the root is refused like one inside: the bundle is what lies there.
    Descriptor root = openDirectory(AT_FDCWD, bundle.c_str());
    openDirectory(root.get(), "Contents");  // must be a directory of its own
    return root;
}

struct Read {
    Identity identity;
    std::string manifest;
};

Read readVerified(int root) {
    Descriptor contents = openDirectory(root, "Contents");
    Descriptor sealed = openDirectory(contents.get(), "_Seal");
    Read read;
    read.manifest = readSmallFile(sealed.get(), manifestName, manifestLimit);
    const std::string signature = readSmallFile(sealed.get(), signatureName, signatureSize);
    if (signature.size() != signatureSize) fail("the signature is not " + std::to_string(signatureSize) + " bytes");

    // The header: a version line, the identifier and the key, each closed by a line break.
    std::string_view text = read.manifest;
    if (!text.starts_with(header)) fail("the manifest has no header");
    text.remove_prefix(sizeof header - 1);
    auto line = [&text](std::string_view label) {
        const auto end = text.find('\n');
        if (end == std::string_view::npos || !text.substr(0, end).starts_with(label))
            fail("the manifest has no " + std::string(label) + "line");
        const auto value = text.substr(label.size(), end - label.size());
        text.remove_prefix(end + 1);
        return value;
    };
    const auto identifier = decode(line("identifier "));
    if (!identifier || identifier->empty()) fail("the manifest's identifier is malformed");
    const auto key = line("key ");
    if (key.size() != keySize * 2 || !std::all_of(key.begin(), key.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        }))
        fail("the manifest's key is malformed");
    if (!read.manifest.ends_with('\n')) fail("the manifest is cut short");

    unsigned char raw[keySize];
    for (std::size_t i = 0; i < keySize; ++i)
        raw[i] = static_cast<unsigned char>(hexValue(key[2 * i]) * 16 + hexValue(key[2 * i + 1]));
    Owned<EVP_PKEY> publicKey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw, keySize));
    Owned<EVP_MD_CTX> context(EVP_MD_CTX_new());
    if (!publicKey || !context) fail("the key cannot be used");
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, publicKey.get()) != 1 ||
        EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                         reinterpret_cast<const unsigned char*>(read.manifest.data()), read.manifest.size()) != 1)
        fail("the signature does not verify");

    read.identity = {*identifier, std::string(key)};
    return read;
}

// The last field of a manifest line: its encoded path.
std::string_view pathOf(std::string_view line) { return line.substr(line.rfind(' ') + 1); }

// Why two manifests with the same header differ, naming the first item.
std::string difference(std::string_view listed, std::string_view found) {
    auto entries = [](std::string_view text) {
        std::map<std::string_view, std::string_view> byPath;
        for (int skip = 3; skip > 0; --skip) text.remove_prefix(text.find('\n') + 1);
        while (!text.empty()) {
            const auto end = text.find('\n');
            const auto line = text.substr(0, end);
            byPath.emplace(pathOf(line), line);
            text.remove_prefix(end + 1);
        }
        return byPath;
    };
    const auto want = entries(listed), have = entries(found);
    for (const auto& [path, line] : have) {
        const auto other = want.find(path);
        if (other == want.end()) return "unlisted item " + std::string(path);
        if (other->second != line) return "item " + std::string(path) + " does not match the manifest";
    }
    for (const auto& [path, line] : want)
        if (!have.count(path)) return "missing item " + std::string(path);
    return "the manifest is not in its canonical form";
}

}  // namespace

bool isBundleDirectory(const std::string& path) {
    return isDirectoryItself(path) && isDirectoryItself(path + "/Contents");
}

void sealBundle(const std::string& bundle, const std::string& privateKeyPem) {
    Owned<BIO> file(BIO_new_file(privateKeyPem.c_str(), "r"));
    if (!file) fail("cannot read the key " + privateKeyPem);
    Owned<EVP_PKEY> key(PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, nullptr));
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        fail(privateKeyPem + " holds no Ed25519 private key");
    unsigned char raw[keySize];
    std::size_t rawSize = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key.get(), raw, &rawSize) != 1 || rawSize != keySize)
        fail("cannot take the public key of " + privateKeyPem);

    const Plist info = readInfoPlist(bundle);
    if (!info) fail("no readable Contents/Info.plist in " + bundle);
    const auto identifier = plistText(info.get(), "CFBundleIdentifier");
    if (!identifier || identifier->empty()) fail("no CFBundleIdentifier in " + bundle + "/Contents/Info.plist");

    Descriptor root = openBundle(bundle);
    const std::string manifest = manifestFor(root.get(), {*identifier, hex(raw, keySize)});
    // A seal that verification would refuse to read is no seal.
    if (static_cast<off_t>(manifest.size()) > manifestLimit) fail(bundle + " has too many items to seal");

    Owned<EVP_MD_CTX> context(EVP_MD_CTX_new());
    unsigned char signature[signatureSize];
    std::size_t signatureLength = sizeof signature;
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), signature, &signatureLength,
                       reinterpret_cast<const unsigned char*>(manifest.data()), manifest.size()) != 1 ||
        signatureLength != signatureSize)
        fail("signing failed");

    Descriptor contents = openDirectory(root.get(), "Contents");
    if (::mkdirat(contents.get(), "_Seal", 0755) != 0 && errno != EEXIST) throwErrno("create Contents/_Seal");
    Descriptor sealed = openDirectory(contents.get(), "_Seal");
    writeFileAt(sealed.get(), manifestName, manifest);
    writeFileAt(sealed.get(), signatureName,
                std::string_view(reinterpret_cast<const char*>(signature), signatureSize));
}

std::optional<Identity> readSeal(const std::string& bundle, std::string* reason) {
    try {
        Descriptor root = openBundle(bundle);
        return readVerified(root.get()).identity;
    } catch (const Error& error) {
        if (reason) *reason = error.what();
        return std::nullopt;
    }
}

std::optional<Identity> verifyBundle(const std::string& bundle, std::string* reason) {
    try {
        Descriptor root = openBundle(bundle);
        const Read read = readVerified(root.get());
        const std::string found = manifestFor(root.get(), read.identity);
        if (found != read.manifest) fail(difference(read.manifest, found));
        return read.identity;
    } catch (const Error& error) {
        if (reason) *reason = error.what();
        return std::nullopt;
    }
}

}  // namespace platform::seal
