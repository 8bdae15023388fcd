#include "platform/system.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/descriptor_posix.hpp"

namespace platform {

void throwErrno(const std::string& what) {
    throw Error(what + ": " + std::strerror(errno));
}

bool isDirectoryItself(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void SystemFileManager::createDirectory(const Url& url) {
    if (::mkdir(url.path().c_str(), 0777) != 0) throwErrno("mkdir " + url.path());
}

void SystemFileManager::removeItem(const Url& url) {
    std::error_code error;
    // remove_all removes links, never what they point to.
    if (std::filesystem::remove_all(url.path(), error) == static_cast<std::uintmax_t>(-1) || error)
        throw Error("remove " + url.path() + ": " + error.message());
}

Data SystemPlatform::contentsOf(const Url& url) {
    const Descriptor file(::open(url.path().c_str(), O_RDONLY | O_CLOEXEC));
    const int fd = file.get();
    if (fd < 0) throwErrno("open " + url.path());

    struct stat st {};
    if (::fstat(fd, &st) != 0) throwErrno("stat " + url.path());
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
        // A regular file is mapped: its pages stay the page cache's, not ours.
        const auto size = static_cast<std::size_t>(st.st_size);
#ifdef MAP_POPULATE
        constexpr int flags = MAP_PRIVATE | MAP_POPULATE;  // Linux only
#else
        constexpr int flags = MAP_PRIVATE;
#endif
        void* map = ::mmap(nullptr, size, PROT_READ, flags, fd, 0);
        if (map != MAP_FAILED) {
            ::madvise(map, size, MADV_SEQUENTIAL);
            return Data(static_cast<const std::uint8_t*>(map), size, [map, size] { ::munmap(map, size); });
        }
    }
    // Anything else is read to its end.
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[1 << 16];
    for (;;) {
        const auto n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throwErrno("read " + url.path());
        if (n == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return Data(std::move(bytes));
}

}  // namespace platform
