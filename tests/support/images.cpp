#include "tests/support/images.hpp"

#include <limits.h>
#include <stdlib.h>
#include <sys/mount.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/scratch.hpp"

namespace images {
namespace {

// The path with its parent's links resolved; its last component is kept as
// given, since a mount whose daemon has gone cannot be resolved itself.
std::string canonical(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return path;
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    char resolved[PATH_MAX];
    if (::realpath(parent.c_str(), resolved) == nullptr) return path;
    const std::string base = path.substr(slash + 1);
    return std::string(resolved) + (std::strcmp(resolved, "/") == 0 ? "" : "/") + base;
}

// mountinfo writes blanks, tabs, newlines and backslashes as octal escapes.
std::string unescape(const std::string& text) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            plain += static_cast<char>(std::stoi(text.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            plain += text[i];
        }
    }
    return plain;
}

// Every mount point that this process sees, in the order of the table.
std::vector<std::string> mountPoints() {
    std::vector<std::string> points;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint;
        fields >> id >> parent >> device >> root >> mountPoint;
        points.push_back(unescape(mountPoint));
    }
    return points;
}

}  // namespace

void makeImage(const std::string& sourceDir, const std::string& imagePath) {
    const auto result = scratch::runProgram(
        "/usr/bin/mksquashfs",
        {"mksquashfs", sourceDir, imagePath, "-noappend", "-quiet", "-no-progress", "-no-xattrs"});
    if (result.status != 0) throw std::runtime_error("mksquashfs " + sourceDir + ": " + result.err + result.out);
}

bool isMounted(const std::string& path) {
    const auto points = mountPoints();
    return std::find(points.begin(), points.end(), canonical(path)) != points.end();
}

std::vector<std::string> mountsUnder(const std::string& dir) {
    std::vector<std::string> found;
    for (auto& point : mountPoints())
        if (point == dir || point.rfind(dir + "/", 0) == 0) found.push_back(std::move(point));
    return found;
}

void unmountAll(const std::string& path) {
    const std::string point = canonical(path);
    for (int i = 0; i < 8 && isMounted(point); ++i) {
        if (::umount2(point.c_str(), MNT_DETACH) != 0) {
            scratch::runProgram("/bin/fusermount3", {"fusermount3", "-u", "-z", point});
        }
    }
}

}  // namespace images
