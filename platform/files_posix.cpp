#include "platform/system.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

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
    // Only these codes say that an access faulted; a signal sent with kill()
    // carries another (its value differs between Linux and macOS).
    const int code = info->si_code;
    const bool fault = signal == SIGBUS ? code == BUS_ADRALN || code == BUS_ADRERR || code == BUS_OBJERR
                                        : code == SEGV_MAPERR || code == SEGV_ACCERR;
    MappedGuard* const g = guard;
    const auto* at = static_cast<const std::uint8_t*>(info->si_addr);
    if (fault && g != nullptr && at >= g->begin && at < g->end) siglongjmp(g->resume, 1);
    // Not ours: hand the signal to what was there before. A fault recurs as the
    // instruction runs again; a sent signal has to be sent again.
    ::sigaction(signal, signal == SIGBUS ? &previousBus : &previousSegv, nullptr);
    if (!fault) ::raise(signal);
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

std::vector<std::string> namesIn(int dir, const std::string& shown) {
    struct CloseDir {
        void operator()(DIR* stream) const { ::closedir(stream); }
    };
    const int copy = ::dup(dir);
    if (copy < 0) throwErrno("list " + shown);
    const std::unique_ptr<DIR, CloseDir> stream(::fdopendir(copy));
    if (!stream) {
        const int error = errno;
        ::close(copy);
        errno = error;
        throwErrno("list " + shown);
    }
    ::rewinddir(stream.get());  // the copy shares its offset with `dir`
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(stream.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
        errno = 0;
    }
    if (errno != 0) throwErrno("list " + shown);
    return names;
}

namespace {

// One directory on the way down the removal, and what is left in it to go.
struct Level {
    std::string name;  // in its parent; for the top, its path
    dev_t device;
    ino_t inode;
    std::vector<std::string> subdirectories;
};

// The path of `name` below the first `depth` levels, for messages.
std::string shownPath(const std::vector<Level>& levels, std::size_t depth, const std::string& name) {
    std::string path;
    for (std::size_t i = 0; i < depth; ++i) path += levels[i].name + "/";
    return path + name;
}

// Opens the directory `name` in `at`, which must still be the one seen as
// `seen`, and lets its owner list and empty it where the mode does not: a copy
// keeps read-only directories, and they must go with the rest. Modes change
// on the entry itself, never through a link.
Descriptor openToEmpty(int at, const std::string& name, const struct stat& seen, const std::string& shown) {
    constexpr mode_t owner = S_IRWXU;
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(at, name.c_str(), flags);
    if (fd < 0 && errno == EACCES) {
        if (::fchmodat(at, name.c_str(), (seen.st_mode & 07777) | owner, AT_SYMLINK_NOFOLLOW) != 0)
            throwErrno("chmod " + shown);
        fd = ::openat(at, name.c_str(), flags);
    }
    if (fd < 0) throwErrno("open " + shown);
    Descriptor dir(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) throwErrno("stat " + shown);
    if (st.st_dev != seen.st_dev || st.st_ino != seen.st_ino) throw Error("remove " + shown + ": replaced meanwhile");
    if ((st.st_mode & owner) != owner && ::fchmod(fd, (st.st_mode & 07777) | owner) != 0) throwErrno("chmod " + shown);
    return dir;
}

// Opens a directory for the removal, removes what in it is not a directory,
// and pushes it with its subdirectories still to go.
Descriptor enter(int at, const std::string& name, const struct stat& seen, std::vector<Level>& levels) {
    const std::string shown = shownPath(levels, levels.size(), name);
    Descriptor dir = openToEmpty(at, name, seen, shown);
    Level level{name, seen.st_dev, seen.st_ino, {}};
    for (const auto& entry : namesIn(dir.get(), shown)) {
        struct stat st {};
        if (::fstatat(dir.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            throwErrno("stat " + shown + "/" + entry);
        }
        if (S_ISDIR(st.st_mode)) level.subdirectories.push_back(entry);
        else if (::unlinkat(dir.get(), entry.c_str(), 0) != 0 && errno != ENOENT)
            throwErrno("remove " + shown + "/" + entry);
    }
    levels.push_back(std::move(level));
    return dir;
}

}  // namespace

// Walks down holding one directory open at a time, so that no depth runs out
// of descriptors, and comes back up through "..", checked against the way down.
// It stays on the item's file system and never follows a link.
void SystemFileManager::removeItem(const Url& url) {
    const std::string& top = url.path();
    struct stat st {};
    if (::lstat(top.c_str(), &st) != 0) {
        if (errno == ENOENT) return;  // gone already
        throwErrno("remove " + top);
    }
    if (!S_ISDIR(st.st_mode)) {
        if (::unlink(top.c_str()) != 0) throwErrno("remove " + top);
        return;
    }
    std::vector<Level> levels;
    Descriptor current = enter(AT_FDCWD, top, st, levels);
    for (;;) {
        Level& level = levels.back();
        if (!level.subdirectories.empty()) {
            const std::string name = std::move(level.subdirectories.back());
            level.subdirectories.pop_back();
            const std::string shown = shownPath(levels, levels.size(), name);
            struct stat entry {};
            if (::fstatat(current.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) continue;
                throwErrno("stat " + shown);
            }
            if (!S_ISDIR(entry.st_mode)) {
                if (::unlinkat(current.get(), name.c_str(), 0) != 0 && errno != ENOENT) throwErrno("remove " + shown);
                continue;
            }
            if (entry.st_dev != level.device) throw Error("remove " + shown + ": another file system is mounted there");
            current = enter(current.get(), name, entry, levels);
            continue;
        }
        if (levels.size() == 1) break;
        const auto shown = [&] { return shownPath(levels, levels.size() - 1, level.name); };
        Descriptor parent(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat up {};
        if (parent.get() < 0 || ::fstat(parent.get(), &up) != 0) throwErrno("open the directory above " + shown());
        const Level& above = levels[levels.size() - 2];
        if (up.st_dev != above.device || up.st_ino != above.inode) throw Error("remove " + shown() + ": moved meanwhile");
        if (::unlinkat(parent.get(), level.name.c_str(), AT_REMOVEDIR) != 0) throwErrno("remove " + shown());
        levels.pop_back();
        current = std::move(parent);
    }
    current = Descriptor();
    if (::rmdir(top.c_str()) != 0) throwErrno("remove " + top);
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
