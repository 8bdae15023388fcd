#include "platform/system.hpp"

#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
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

namespace {

// The one guarded read of mapped bytes at a time, and the dispositions it
// replaced. A fault is taken back to the read only when it hit the guarded
// bytes on the guarded thread.
struct MappedGuard {
    sigjmp_buf resume;
    const std::uint8_t* begin;
    const std::uint8_t* end;
};
std::mutex guardedRead;
thread_local MappedGuard* guard = nullptr;
struct sigaction previousBus {}, previousSegv {};

void onFault(int signal, siginfo_t* info, void*) {
    MappedGuard* const g = guard;
    const auto* at = static_cast<const std::uint8_t*>(info->si_addr);
    if (g != nullptr && info->si_code > 0 && at >= g->begin && at < g->end) siglongjmp(g->resume, 1);
    // Not ours: hand the signal to what was there before. A fault recurs as the
    // instruction runs again; a sent signal has to be sent again.
    ::sigaction(signal, signal == SIGBUS ? &previousBus : &previousSegv, nullptr);
    if (info->si_code <= 0) ::raise(signal);
}

}  // namespace

void readMapped(std::span<const std::uint8_t> bytes, MappedRead read, void* context) {
    const std::lock_guard<std::mutex> one(guardedRead);
    MappedGuard g{};
    g.begin = bytes.data();
    g.end = bytes.data() + bytes.size();
    struct sigaction action {};
    action.sa_sigaction = onFault;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGBUS, &action, &previousBus) != 0) throwErrno("sigaction SIGBUS");
    if (::sigaction(SIGSEGV, &action, &previousSegv) != 0) {
        ::sigaction(SIGBUS, &previousBus, nullptr);
        throwErrno("sigaction SIGSEGV");
    }
    guard = &g;
    const bool faulted = sigsetjmp(g.resume, 1) != 0;
    if (!faulted) read(context, bytes);
    guard = nullptr;
    ::sigaction(SIGSEGV, &previousSegv, nullptr);
    ::sigaction(SIGBUS, &previousBus, nullptr);
    if (faulted) throw Error("read mapped file: its pages could not be read (it shrank, or its volume failed)");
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
