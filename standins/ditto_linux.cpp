// Stand-in for the system's "ditto SRC DST": copies the tree SRC whole to the
// new path DST, keeping modes, times and symbolic links as links.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "standins/spawn_linux.hpp"

namespace {

int refuse(const char* why, const std::string& what) {
    std::fprintf(stderr, "ditto: %s: %s\n", why, what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "ditto: usage: ditto SRC DST\n");
        return 1;
    }
    const std::string source = argv[1], destination = argv[2];
    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0) return refuse("no source", source);
    // Nothing may stand at the destination, not even a dangling link: the copy
    // would go into it or through it.
    if (::lstat(destination.c_str(), &st) == 0) return refuse("destination exists", destination);
    if (errno != ENOENT) return refuse("cannot reach destination", destination);
    if (!standin::runHelper({"/bin/cp", "-a", "--no-target-directory", "--", source, destination}))
        return refuse("cannot copy", source);
    return 0;
}
