// spctl --assess --type execute PATH: accepts a bundle whose seal verifies
// and whose main executable can be run. 0 accepted, 3 rejected, 2 misuse.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <string>

#include "platform/plist_linux.hpp"
#include "platform/seal_linux.hpp"

namespace {

constexpr int accepted = 0;
constexpr int misuse = 2;
constexpr int rejected = 3;

int reject(const std::string& path, std::string reason) {
    // One line, whatever the names in it hold.
    for (char& c : reason)
        if (static_cast<unsigned char>(c) < 0x20) c = '?';
    std::string shown = path;
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20) c = '?';
    std::cerr << shown << ": rejected: " << reason << "\n";
    return rejected;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 || std::strcmp(argv[1], "--assess") != 0 || std::strcmp(argv[2], "--type") != 0 ||
        std::strcmp(argv[3], "execute") != 0) {
        std::cerr << "usage: spctl --assess --type execute PATH\n";
        return misuse;
    }
    const std::string bundle = argv[4];
    if (!platform::seal::isBundleDirectory(bundle)) return reject(bundle, "not a bundle");

    std::string reason;
    if (!platform::seal::verifyBundle(bundle, &reason)) return reject(bundle, reason);

    const auto name = platform::mainExecutableName(bundle);
    if (!name) return reject(bundle, "no main executable named in Contents/Info.plist");
    // Through no link: the seal covers a link, not what it points to.
    const int macos = ::open((bundle + "/Contents/MacOS").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (macos < 0) return reject(bundle, "no Contents/MacOS directory");
    struct stat st {};
    const bool present = ::fstatat(macos, name->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    const bool runnable = present && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0 &&
                          ::faccessat(macos, name->c_str(), X_OK, 0) == 0;
    ::close(macos);
    if (!present) return reject(bundle, "the main executable is missing");
    if (!S_ISREG(st.st_mode)) return reject(bundle, "the main executable is not a regular file");
    if (!runnable) return reject(bundle, "the main executable cannot be run");
    return accepted;
}
