/*
 * Supplies the benchmarks with timing, statistics, option parsing, reproducible test files and
 * readings from /proc. An interrupt only sets a shared flag, which stopIfInterrupted() and the
 * block loop of writeRandomFile() turn into an exception, so unwinding reaches the destructor of
 * WorkDir and the files go. This needs catchInterrupts() to run first: until then SIGINT and
 * SIGTERM keep the disposition the process started with, by default ending it without unwinding. A
 * test file is written and synced by writeRandomFile(), then loaded into the page cache by
 * readThrough() before timing starts.
 */
#include "bench/measure.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace bench {
namespace {

// Nothing sets this back to 0, so after one signal each later check throws as well.
volatile sig_atomic_t interrupted = 0;

void onInterrupt(int) { interrupted = 1; }

}  // namespace

void catchInterrupts() {
    // The empty braces leave sa_flags at 0, without SA_RESTART, so a blocking call may return
    // EINTR; the read and write loops below retry on it.
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

void stopIfInterrupted() {
    if (interrupted) throw std::runtime_error("interrupted");
}

double now() {
    // The clock's epoch is arbitrary, so only the difference of two readings means anything.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::optional<Options> parseOptions(int argc, char** argv, int defaultRuns) {
    Options options{defaultRuns, ""};
    for (int i = 1; i < argc; ++i) {
        // A trailing "--runs" without a value fails this test and the next one, and so ends in the
        // usage message, as a second directory does.
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            options.runs = std::atoi(argv[++i]);
        } else if (argv[i][0] != '-' && options.base.empty()) {
            options.base = argv[i];
        } else {
            std::fprintf(stderr, "usage: %s [--runs N] [DIR]\n", argv[0]);
            return std::nullopt;
        }
    }
    // atoi gives 0 for text that is no number, so "--runs abc" makes one run.
    if (options.runs < 1) options.runs = 1;
    return options;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    // For 1, 2, 3, 10 the two middle values are at indexes 1 and 2, giving 2.5.
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double maximum(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

WorkDir::WorkDir(const std::string& base, const std::string& prefix) {
    std::string under = base;
    if (under.empty()) {
        const char* tmp = ::getenv("TMPDIR");
        under = tmp != nullptr && *tmp != '\0' ? tmp : "/var/tmp";
    }
    std::string pattern = under + "/" + prefix + "-XXXXXX";
    // mkdtemp replaces the six X's in place, so it needs a writable buffer, which afterwards holds
    // the real name.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
    path_ = pattern;
}

WorkDir::~WorkDir() {
    // The error_code overload reports failure without throwing filesystem_error; an exception
    // leaving a destructor would terminate the program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string writeRandomFile(const std::string& path, std::uint64_t size, std::uint64_t seed) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> hash(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!hash || EVP_DigestInit_ex(hash.get(), EVP_sha256(), nullptr) != 1) throw std::runtime_error("sha256");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("create " + path + ": " + std::strerror(errno));
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    // Carried over from block to block, so the content does not repeat every 1 MiB.
    std::uint64_t state = seed;
    for (std::uint64_t written = 0; written < size;) {
        if (interrupted) {
            ::close(fd);
            stopIfInterrupted();
        }
        for (auto& word : block) {  // splitmix64
            std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
            word = z ^ (z >> 31);
        }
        // The last chunk may be shorter than the block: for a 32 KiB file a full block is
        // generated, but only its first 32768 bytes are hashed and written.
        const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(size - written, block.size() * 8));
        const auto* bytes = reinterpret_cast<const char*>(block.data());
        if (EVP_DigestUpdate(hash.get(), bytes, chunk) != 1) throw std::runtime_error("sha256");
        // write() may take fewer bytes than asked, so the rest is offered again from where it
        // stopped.
        for (std::size_t done = 0; done < chunk;) {
            const auto n = ::write(fd, bytes + done, chunk - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ::close(fd);
                throw std::runtime_error("write " + path + ": " + std::strerror(errno));
            }
            done += static_cast<std::size_t>(n);
        }
        written += chunk;
    }
    const bool synced = ::fdatasync(fd) == 0;
    ::close(fd);
    if (!synced) throw std::runtime_error("fdatasync " + path + ": " + std::strerror(errno));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_DigestFinal_ex(hash.get(), digest, &length) != 1) throw std::runtime_error("sha256");
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        char pair[3];
        // Two digits and the terminator fill the three bytes; the 32 digest bytes give 64
        // characters.
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned>(digest[i]));
        text += pair;
    }
    return text;
}

void readThrough(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("open " + path + ": " + std::strerror(errno));
    std::vector<char> buffer(1 << 20);
    ssize_t n;
    // Only 0, the end of the file, ends the loop; an interrupted read gives -1 and goes round
    // again.
    while ((n = ::read(fd, buffer.data(), buffer.size())) != 0) {
        if (n < 0 && errno != EINTR) {
            ::close(fd);
            throw std::runtime_error("read " + path + ": " + std::strerror(errno));
        }
    }
    ::close(fd);
}

long statusKiB(int pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    // With the colon, a field name that is merely the start of a longer one does not match.
    const std::string key = std::string(field) + ":";
    std::string line;
    while (std::getline(in, line)) {
        // strtol skips the padding and stops at the unit: "VmHWM:   5120 kB" gives 5120.
        if (line.compare(0, key.size(), key) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
    }
    // Also reached when the file cannot be opened, for instance because the process is gone.
    return -1;
}

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

}  // namespace bench
