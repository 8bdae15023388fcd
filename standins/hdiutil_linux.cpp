// Stand-in for the system's hdiutil, for the two uses the updater has:
//   attach IMAGE -readonly -nobrowse -mountpoint DIR   mounts a squashfs image read-only
//   detach DIR                                         unmounts it again
// Either exits 0 only once the image is mounted, or unmounted.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "standins/spawn_linux.hpp"

namespace {

constexpr char squashfuse[] = "/usr/bin/squashfuse";
constexpr char mountType[] = "fuse.squashfuse";

int refuse(const char* why, const std::string& what = "") {
    std::fprintf(stderr, "hdiutil: %s%s%s\n", why, what.empty() ? "" : ": ", what.c_str());
    return 1;
}

std::string canonical(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) return resolved;
    // A mount whose daemon has gone cannot be resolved itself; its parent can.
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size()) return "";
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    if (::realpath(parent.c_str(), resolved) == nullptr) return "";
    const std::string base = path.substr(slash + 1);
    if (base == "." || base == "..") return "";
    return std::string(resolved) + (std::strcmp(resolved, "/") == 0 ? "" : "/") + base;
}

// Mount points in mountinfo escape blanks, tabs, newlines and backslashes in octal.
std::string unescape(const std::string& text) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            plain += static_cast<char>(std::strtol(text.substr(i + 1, 3).c_str(), nullptr, 8));
            i += 3;
        } else {
            plain += text[i];
        }
    }
    return plain;
}

// The type of the file system mounted last at `point`, "" when none is.
std::string mountedAt(const std::string& point) {
    std::ifstream in("/proc/self/mountinfo");
    std::string line, type;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint;
        fields >> id >> parent >> device >> root >> mountPoint;
        const auto separator = line.find(" - ");
        if (unescape(mountPoint) != point || separator == std::string::npos) continue;
        std::istringstream(line.substr(separator + 3)) >> type;
    }
    return type;
}

bool unmount(const std::string& point) {
    for (const char* tool : {"/bin/fusermount3", "/usr/bin/fusermount3", "/bin/fusermount", "/usr/bin/fusermount"}) {
        if (::access(tool, X_OK) == 0) return standin::runHelper({tool, "-u", point});
    }
    std::fprintf(stderr, "hdiutil: no fusermount found\n");
    return false;
}

int attach(const std::string& image, const std::string& mountPoint) {
    struct stat st {};
    const std::string source = canonical(image);
    if (source.empty() || ::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return refuse("no image at", image);
    const std::string point = canonical(mountPoint);
    if (point.empty() || ::stat(point.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return refuse("no mount point at", mountPoint);
    if (!mountedAt(point).empty()) return refuse("something is mounted at", point);

    // squashfuse refuses what is not squashfs before it mounts anything, and
    // returns once the mount stands; we still see it in the mount table before
    // we answer.
    if (standin::runHelper({squashfuse, "-o", "ro", source, point})) {
        for (int i = 0; i < 50; ++i) {
            if (mountedAt(point) == mountType) return 0;
            ::usleep(100000);
        }
    }
    // Nothing was mounted here before, so whatever stands now is ours to take down.
    if (!mountedAt(point).empty()) unmount(point);
    return refuse("cannot attach", image);
}

int detach(const std::string& mountPoint) {
    // Only an attached image: the unmount helper would take down other mounts too.
    const std::string point = canonical(mountPoint);
    if (point.empty() || mountedAt(point) != mountType) return refuse("no image attached at", mountPoint);
    if (!unmount(point)) return refuse("cannot detach", point);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const auto is = [&](int i, const char* text) { return std::strcmp(argv[i], text) == 0; };
    if (argc == 7 && is(1, "attach") && is(3, "-readonly") && is(4, "-nobrowse") && is(5, "-mountpoint"))
        return attach(argv[2], argv[6]);
    if (argc == 3 && is(1, "detach")) return detach(argv[2]);
    return refuse("usage: hdiutil attach IMAGE -readonly -nobrowse -mountpoint DIR | hdiutil detach DIR");
}
