// The image check's hashing of a 1 GiB image against `openssl dgst -sha256`
// and `sha256sum` on the same file, warm cache, several runs each.
//
//   hash_bench [--runs N] [DIR]
//
// DIR is where the image is written (default: $TMPDIR, else /var/tmp); it is
// removed at the end. Every measured thing runs as a child process of its
// own, the image check as this program again in its "hash-once" mode:
//   hash_bench hash-once IMAGE DIGEST
// which runs updater::checkImage on IMAGE as the updater does and prints how
// long the check took inside the process.
//
// How each figure is taken:
//   seconds    wall time from fork to the reaped exit, process start included
//              for all three alike
//   peak RSS   VmHWM of the child's own address space, read at its exit stop
//              (the child is traced with PTRACE_O_TRACEEXIT, which stops it
//              while its memory still exists); wait4's ru_maxrss is shown too,
//              but Linux folds the starter's size into it at exec
//   peak anon  the largest RssAnon of /proc/PID/status over samples taken
//              every millisecond while the child runs and once more at its
//              exit stop. The kernel keeps these counts per CPU and sums them
//              lazily, so a reading can be off by about 2 MiB on a machine of
//              16 CPUs; ample to tell a flat figure from one that follows a
//              1 GiB image
#include <signal.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/measure.hpp"
#include "updater/updater.hpp"

namespace {

constexpr std::uint64_t mib = 1024 * 1024;

// One image check, as the updater makes it after the wait.
int hashOnce(const std::string& self, const std::string& image, const std::string& digest) {
    updater::os = &platform::system();
    updater::files = &updater::os->defaultManager();
    updater::args = {self, image, digest, "", "2"};
    const double start = bench::now();
    try {
        updater::checkImage();
    } catch (const updater::Failure&) {
        std::fprintf(stderr, "hash-once: the image check refused %s\n", image.c_str());
        return 3;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "hash-once: %s\n", error.what());
        return 4;
    }
    std::printf("%.6f\n", bench::now() - start);
    return 0;
}

struct Run {
    double seconds = 0;
    double peakRssMiB = 0;
    double peakAnonMiB = 0;
    double maxrssMiB = 0;
    std::string out;
};

std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    ::lseek(fd, 0, SEEK_SET);
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

// Runs `argv` (argv[0] an absolute path) to its end, watching its memory.
Run measure(const std::vector<std::string>& argv) {
    std::vector<char*> pointers;
    for (const auto& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
    pointers.push_back(nullptr);
    const int out = ::memfd_create("child-stdout", MFD_CLOEXEC);
    if (out < 0) throw std::runtime_error("memfd_create");

    // SIGCHLD stays pending until we take it, so that a millisecond's sleep
    // between samples ends as soon as the child stops or exits.
    sigset_t childSignal, previous;
    sigemptyset(&childSignal);
    sigaddset(&childSignal, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &childSignal, &previous);

    Run run;
    const double start = bench::now();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        ::sigprocmask(SIG_SETMASK, &previous, nullptr);
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::dup2(out, 1);
        ::execv(pointers[0], pointers.data());
        ::_exit(127);
    }

    long peakAnon = 0, hwm = -1;
    bool execed = false;
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t seen = ::wait4(pid, &status, WNOHANG | __WALL, &usage);
        if (seen < 0 && errno != EINTR) throw std::runtime_error(std::string("wait4: ") + std::strerror(errno));
        if (seen == pid && WIFSTOPPED(status)) {
            const int event = status >> 16;
            int forward = 0;
            if (event == PTRACE_EVENT_EXIT) {
                hwm = bench::statusKiB(pid, "VmHWM");
                peakAnon = std::max(peakAnon, bench::statusKiB(pid, "RssAnon"));
            } else if (!execed && WSTOPSIG(status) == SIGTRAP && event == 0) {
                // The stop after exec: from here on, stop once more at the exit.
                execed = true;
                ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
            } else {
                forward = WSTOPSIG(status);
            }
            ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(forward)));
            continue;
        }
        if (seen == pid) break;  // exited or killed
        peakAnon = std::max(peakAnon, bench::statusKiB(pid, "RssAnon"));
        const timespec tick{0, 1000000};
        ::sigtimedwait(&childSignal, nullptr, &tick);
    }
    run.seconds = bench::now() - start;
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);

    run.out = readAll(out);
    ::close(out);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(argv[0] + " did not succeed (wait status " + std::to_string(status) + ")");
    run.peakRssMiB = static_cast<double>(hwm) / 1024;
    run.peakAnonMiB = static_cast<double>(peakAnon) / 1024;
    run.maxrssMiB = static_cast<double>(usage.ru_maxrss) / 1024;
    return run;
}

// The first 64 lower-case hex digits in a tool's output.
std::string digestIn(const std::string& output) {
    std::smatch match;
    if (!std::regex_search(output, match, std::regex("[0-9a-f]{64}"))) return "";
    return match.str();
}

struct Tool {
    std::string name;
    std::vector<std::string> argv;
    bool printsDigest;
    std::vector<Run> runs;
};

std::string selfPath() {
    std::vector<char> buffer(4096);
    const auto n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) throw std::runtime_error("cannot find this program's own file");
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

std::string pad(const std::string& text, std::size_t width, bool right) {
    if (text.size() >= width) return text;
    const std::string fill(width - text.size(), ' ');
    return right ? fill + text : text + fill;
}

int benchmark(int runs, const std::string& base) {
    bench::catchInterrupts();
    const std::string self = selfPath();
    const bench::WorkDir dir(base, "quillmere-hash-bench");
    const std::uint64_t size = 1024 * mib;
    const std::string image = dir / "QUILLMERE.dmg";
    std::printf("writing a %llu MiB image in %s\n", static_cast<unsigned long long>(size / mib), dir.path().c_str());
    std::fflush(stdout);
    const std::string digest = bench::writeRandomFile(image, size, 1);
    bench::readThrough(image);  // the untimed warm-up read

    std::vector<Tool> tools = {
        {"image check (contentsOf + sha256)", {self, "hash-once", image, digest}, false, {}},
        {"openssl dgst -sha256", {"/usr/bin/openssl", "dgst", "-sha256", image}, true, {}},
        {"sha256sum", {"/usr/bin/sha256sum", image}, true, {}},
    };
    // Round robin, so that any drift of the machine falls on all alike.
    for (int i = 0; i < runs; ++i) {
        for (auto& tool : tools) {
            bench::stopIfInterrupted();
            Run run = measure(tool.argv);
            if (tool.printsDigest && digestIn(run.out) != digest)
                throw std::runtime_error(tool.name + " gave another digest: " + run.out);
            tool.runs.push_back(std::move(run));
        }
    }

    // The same check on an image a sixteenth of the size: the anonymous
    // memory must not follow the image's size.
    const std::string smallDir = dir / "small";
    if (::mkdir(smallDir.c_str(), 0755) != 0) throw std::runtime_error("mkdir " + smallDir);
    const std::string smallImage = smallDir + "/QUILLMERE.dmg";
    const std::string smallDigest = bench::writeRandomFile(smallImage, size / 16, 2);
    bench::readThrough(smallImage);
    std::vector<Run> small;
    for (int i = 0; i < runs; ++i) {
        bench::stopIfInterrupted();
        small.push_back(measure({self, "hash-once", smallImage, smallDigest}));
    }

    const auto column = [](const std::vector<Run>& all, double Run::*field) {
        std::vector<double> values;
        for (const auto& run : all) values.push_back(run.*field);
        return values;
    };
    const double gib = static_cast<double>(size) / (1024.0 * mib);
    std::printf("\n%d runs each, warm cache, all giving %s\nmedians; peak memory: the largest of the runs\n",
                runs, digest.c_str());
    std::printf("%s %s %s %s %s %s\n", pad("tool", 34, false).c_str(), pad("seconds", 8, true).c_str(),
                pad("GiB/s", 7, true).c_str(), pad("peak RSS MiB", 13, true).c_str(),
                pad("peak anon MiB", 14, true).c_str(), pad("ru_maxrss MiB", 14, true).c_str());
    for (const auto& tool : tools) {
        const double seconds = bench::median(column(tool.runs, &Run::seconds));
        std::printf("%s %s %s %s %s %s\n", pad(tool.name, 34, false).c_str(),
                    pad(bench::fixed(seconds, 3), 8, true).c_str(), pad(bench::fixed(gib / seconds, 2), 7, true).c_str(),
                    pad(bench::fixed(bench::maximum(column(tool.runs, &Run::peakRssMiB)), 1), 13, true).c_str(),
                    pad(bench::fixed(bench::maximum(column(tool.runs, &Run::peakAnonMiB)), 1), 14, true).c_str(),
                    pad(bench::fixed(bench::maximum(column(tool.runs, &Run::maxrssMiB)), 1), 14, true).c_str());
    }

    std::printf("(the image check's resident memory is the mapped image: page-cache pages, shared, not its own)\n");

    std::vector<double> inside;
    for (const auto& run : tools[0].runs) inside.push_back(std::strtod(run.out.c_str(), nullptr));
    const double insideMedian = bench::median(inside);
    std::printf("\nimage check inside its process (checkImage alone): median %.3f s, %.2f GiB/s\n", insideMedian,
                gib / insideMedian);
    std::printf("image check peak anon: %.1f MiB for a %llu MiB image, %.1f MiB for %llu MiB\n",
                bench::maximum(column(small, &Run::peakAnonMiB)),
                static_cast<unsigned long long>(size / 16 / mib),
                bench::maximum(column(tools[0].runs, &Run::peakAnonMiB)),
                static_cast<unsigned long long>(size / mib));

    const double ours = bench::median(column(tools[0].runs, &Run::seconds));
    const double openssl = bench::median(column(tools[1].runs, &Run::seconds));
    std::printf("\ngoal: throughput at least that of openssl: %.2f vs %.2f GiB/s: %s\n", gib / ours, gib / openssl,
                ours <= openssl ? "met" : "NOT met");
    const long growth = std::lround((bench::maximum(column(tools[0].runs, &Run::peakAnonMiB)) -
                                     bench::maximum(column(small, &Run::peakAnonMiB))) * 1024);
    std::printf("goal: anon memory not growing with the image: %+ld KiB for 16 times the size: %s\n", growth,
                growth < 4096 ? "met" : "NOT met");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 4 && std::strcmp(argv[1], "hash-once") == 0) return hashOnce(argv[0], argv[2], argv[3]);
        const auto options = bench::parseOptions(argc, argv, 7);
        if (!options) return 2;
        return benchmark(options->runs, options->base);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "hash_bench: %s\n", error.what());
        return 1;
    }
}
