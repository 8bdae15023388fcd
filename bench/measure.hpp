// Small helpers shared by the benchmarks: the clock, order statistics,
// a work directory, incompressible file content.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// The command line both benchmarks take: [--runs N] [DIR]. None, after a
// usage line on standard error, for anything else.
struct Options {
    int runs;
    std::string base;
};
std::optional<Options> parseOptions(int argc, char** argv, int defaultRuns);

// Seconds on the monotonic clock.
double now();

double median(std::vector<double> values);
double maximum(const std::vector<double>& values);

// SIGINT and SIGTERM only raise a flag, so that an interrupted run still
// unwinds and takes its files down; the loops call stopIfInterrupted().
void catchInterrupts();
void stopIfInterrupted();

// A fresh directory under `base` (or under $TMPDIR, else /var/tmp, which lies
// on disk rather than in memory), removed with everything in it by the object.
class WorkDir {
public:
    explicit WorkDir(const std::string& base, const std::string& prefix);
    ~WorkDir();
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Writes `size` pseudo-random bytes (incompressible, reproducible from
// `seed`) to a new file at `path`, and flushes them to the disk so that no
// write-back runs during the measurements. Gives the SHA-256 of what it
// wrote, as lower-case hex, so that every measured reader can be checked.
std::string writeRandomFile(const std::string& path, std::uint64_t size, std::uint64_t seed);

// Reads the whole file once and drops the bytes: brings it into the page cache.
void readThrough(const std::string& path);

// A field of /proc/PID/status in KiB ("VmHWM", "RssAnon", ...); -1 when absent.
long statusKiB(int pid, const char* field);

// "1.23" with `decimals` places.
std::string fixed(double value, int decimals);

}  // namespace bench
