// The updater's own overhead on a 200 MiB bundle, and how soon it starts
// once the game has quit.
//
//   update_bench [--runs N] [DIR]
//
// In DIR (default: $TMPDIR, else /var/tmp; removed at the end) it makes two
// sealed 200 MiB versions of a game with QuillmereUpdate inside, a squashfs
// image "QUILLMERE.dmg" of each, and installs one of them. One untimed round,
// then each of N rounds takes three measurements, the first two in
// alternating order, each after a syncfs so that it starts with nothing left
// to write back, as an update on a machine at rest does:
//
//   whole    the built QuillmereUpdate, started as the game starts it (argument
//            0 its path inside the installed bundle) with the pid of a game
//            that has already gone, so that it does not wait: spawn to exit
//   parts    the same update done step by step by this program, each step
//            timed alone, through the same platform code and the same
//            stand-ins: hashing the image, the temporary directory and its
//            mount point, attach, copy, the seal check of the copy against the
//            installed bundle's requirement, the execution assessment (spctl),
//            the exchange, the relaunch (open), detach, removal of the
//            temporary directory with the old bundle in it. The hashing and the
//            seal check, which the updater does in its own process, run in a
//            fresh process of their own (this program in its "hash-part" and
//            "seal-part" modes), timed inside it
//   delay    a real update again, started with the pid of a running game; the
//            game is killed and reaped at a random moment 200-400 ms later, so
//            that the moment falls anywhere within the wait's 100 ms poll; the
//            delay lasts from the reaping (from then on the game's pid names
//            no process) to the updater's open of the image, its first step
//            after the wait, seen through inotify (IN_OPEN on the image)
//
// The whole update and the parts install one image, the delay run the other,
// so that every update replaces one 200 MiB bundle with another. Every update
// by the updater is checked: exit status 0, the new version installed,
// nothing left beside the bundle, nothing mounted.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/measure.hpp"
#include "tests/support/bundles.hpp"
#include "tests/support/images.hpp"
#include "tests/support/scratch.hpp"
#include "updater/tools.hpp"
#include "updater/updater.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t mib = 1024 * 1024;
constexpr int packs = 8;               // 8 x 24 MiB of packed game data
constexpr std::uint64_t packSize = 24 * mib;
constexpr int assets = 256;            // and 256 x 32 KiB of loose files: 200 MiB in all
constexpr std::uint64_t assetSize = 32 * 1024;

// ---------------------------------------------------------------- processes

pid_t spawn(const std::vector<std::string>& argv) {
    std::vector<char*> pointers;
    for (const auto& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
    pointers.push_back(nullptr);
    pid_t pid = -1;
    if (const int error = ::posix_spawn(&pid, pointers[0], nullptr, nullptr, pointers.data(), environ); error != 0)
        throw std::runtime_error("start " + argv[0] + ": " + std::strerror(error));
    return pid;
}

int reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
    }
    return status;
}

// Writes back what earlier steps left dirty, so that each measurement starts
// alike and no write-back of a previous one runs into it.
void settle(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::syncfs(fd) == 0;
    const int error = errno;
    if (fd >= 0) ::close(fd);
    if (!synced) throw std::runtime_error("syncfs " + dir + ": " + std::strerror(error));
}

void sleepFor(double seconds) {
    timespec left{static_cast<time_t>(seconds), static_cast<long>((seconds - static_cast<time_t>(seconds)) * 1e9)};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// ---------------------------------------------------------------- the scene

// Takes down whatever a failed run left mounted, before the directory goes.
class Unmounter {
public:
    explicit Unmounter(std::string dir) : dir_(std::move(dir)) {}
    ~Unmounter() {
        for (const auto& point : images::mountsUnder(dir_)) images::unmountAll(point);
    }

private:
    std::string dir_;
};

std::string realPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) throw std::runtime_error("realpath " + path);
    return resolved;
}

// A sealed 200 MiB game bundle of `version`, with the updater inside it.
void makeGame(const std::string& bundle, const std::string& version, const std::string& key) {
    bundles::writeBundle(bundle, {.version = version});
    fs::copy_file(QUILLMERE_UPDATER, bundle + "/Contents/MacOS/QuillmereUpdate");
    fs::permissions(bundle + "/Contents/MacOS/QuillmereUpdate", static_cast<fs::perms>(0755));
    const std::string resources = bundle + "/Contents/Resources";
    for (int i = 0; i < packs; ++i)
        bench::writeRandomFile(resources + "/pack-" + std::to_string(i) + ".pck", packSize, 100 + i);
    scratch::makeDirs(resources + "/assets");
    for (int i = 0; i < assets; ++i)
        bench::writeRandomFile(resources + "/assets/asset-" + std::to_string(i) + ".bin", assetSize, 1000 + i);
    bundles::seal(bundle, key);
}

struct Image {
    std::string path;
    std::string version;
    std::string digest;
};

struct Scene {
    std::string dir;
    std::string installed;  // .../Applications/QUILLMERE.app
    std::string self;       // the updater inside it
    std::array<Image, 2> images;
};

std::string installedVersion(const Scene& scene) {
    const auto bundle = platform::system().bundle(platform::Url::fromAbsolutePath(scene.installed));
    const auto info = bundle ? bundle->infoDictionary() : nullptr;
    return info ? info->text("CFBundleShortVersionString").value_or("") : "";
}

// What a successful update must leave: the new version, nothing beside it,
// nothing mounted.
void checkUpdated(const Scene& scene, int status, const Image& image) {
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the update failed (wait status " + std::to_string(status) + ")");
    if (installedVersion(scene) != image.version)
        throw std::runtime_error("installed is " + installedVersion(scene) + ", not " + image.version);
    for (const auto& entry : fs::directory_iterator(fs::path(scene.installed).parent_path()))
        if (entry.path() != scene.installed) throw std::runtime_error("left behind: " + entry.path().string());
    if (const auto mounted = images::mountsUnder(scene.dir); !mounted.empty())
        throw std::runtime_error("left mounted: " + mounted.front());
}

// ---------------------------------------------------------------- measurements

double wholeUpdate(const Scene& scene, const Image& image) {
    const std::string pid = scratch::goneProcess();
    const double start = bench::now();
    const pid_t updater = spawn({scene.self, image.path, image.digest, image.version, pid});
    const int status = reap(updater);
    const double seconds = bench::now() - start;
    checkUpdated(scene, status, image);
    return seconds;
}

constexpr int partCount = 10;
constexpr const char* partNames[partCount] = {
    "hash the image (contentsOf + sha256)",
    "temporary directory + mount point",
    "attach (hdiutil stand-in)",
    "copy the bundle (ditto stand-in)",
    "seal check of the copy",
    "assessment (spctl stand-in)",
    "exchange (renameat2)",
    "relaunch (open stand-in)",
    "detach (hdiutil stand-in)",
    "remove the temporary directory",
};
// What the updater exists to do: hash, attach, copy, both seal checks (its own and the assessment), detach.
constexpr bool corePart[partCount] = {true, false, true, true, true, true, false, false, true, false};

using Parts = std::array<double, partCount>;

// The two steps the updater does in its own process, each done alone in a
// fresh process as well: a long-lived one is not the same (after its first
// large buffer is freed, glibc serves the next from the heap instead of a new
// mapping, and where a read buffer lies changes the cost of read() a lot on
// some machines). Each prints how long its step took.
int hashPart(const std::string& image, const std::string& digest) {
    platform::Platform& os = platform::system();
    const double start = bench::now();
    {
        const platform::Data content = os.contentsOf(os.fileURLWithPath(image));
        if (scratch::hex(os.sha256(content.bytes())) != digest) throw std::runtime_error("the image's digest changed");
    }
    std::printf("%.6f\n", bench::now() - start);
    return 0;
}

int sealPart(const std::string& installedPath, const std::string& copyPath) {
    platform::Platform& os = platform::system();
    const double start = bench::now();
    std::unique_ptr<platform::StaticCode> installed, copy;
    std::unique_ptr<platform::Requirement> requirement;
    if (os.staticCodeCreateWithPath(platform::Url::fromAbsolutePath(installedPath), 0, installed) != 0 ||
        os.codeCopyDesignatedRequirement(*installed, 0, requirement) != 0 ||
        os.staticCodeCreateWithPath(platform::Url::fromAbsolutePath(copyPath), 0, copy) != 0 ||
        os.staticCodeCheckValidity(*copy, platform::checkAllArchitectures | platform::checkNestedCode,
                                   *requirement) != 0)
        throw std::runtime_error("the copy's seal does not verify");
    std::printf("%.6f\n", bench::now() - start);
    return 0;
}

std::string selfPath() {
    std::vector<char> buffer(4096);
    const auto n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) throw std::runtime_error("cannot find this program's own file");
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

// Runs this program in a part mode; gives the seconds the part took.
double partInFreshProcess(const std::vector<std::string>& arguments) {
    static const std::string self = selfPath();
    std::vector<std::string> argv{self};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (const auto& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
    pointers.push_back(nullptr);

    const int out = ::memfd_create("part-stdout", MFD_CLOEXEC);
    if (out < 0) throw std::runtime_error("memfd_create");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        ::close(out);
        throw std::runtime_error("start " + self + ": " + std::strerror(error));
    }
    const int status = reap(pid);
    char text[64] = {};
    const auto n = ::pread(out, text, sizeof text - 1, 0);
    ::close(out);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || n <= 0)
        throw std::runtime_error("the part " + arguments.front() + " failed");
    return std::strtod(text, nullptr);
}

Parts partsAlone(const Scene& scene, const Image& image) {
    platform::Platform& os = platform::system();
    platform::FileManager& files = os.defaultManager();
    const platform::Url installed = platform::Url::fromAbsolutePath(scene.installed);
    Parts t{};
    double mark = bench::now();
    const auto lap = [&](int part) {
        const double at = bench::now();
        t[part] = at - mark;
        mark = at;
    };

    t[0] = partInFreshProcess({"hash-part", image.path, image.digest});
    mark = bench::now();
    const platform::Url temporary = files.itemReplacementDirectory(installed);
    const platform::Url volume = temporary.appendingPathComponent("volume");
    files.createDirectory(volume);
    lap(1);
    updater::run(updater::tools::hdiutil, {"attach", image.path, "-readonly", "-nobrowse", "-mountpoint", volume.path()});
    lap(2);
    const platform::Url fresh = temporary.appendingPathComponent("QUILLMERE.app");
    updater::run(updater::tools::ditto, {volume.appendingPathComponent("QUILLMERE.app").path(), fresh.path()});
    lap(3);
    t[4] = partInFreshProcess({"seal-part", installed.path(), fresh.path()});
    mark = bench::now();
    updater::run(updater::tools::spctl, {"--assess", "--type", "execute", fresh.path()});
    lap(5);
    // The copy is installed as the updater installs it, so that the removal
    // takes the old bundle, long on the disk, as the updater's does; a copy
    // still in the cache goes several times faster.
    if (os.renamex_np(installed.path().c_str(), fresh.path().c_str(), platform::renameSwap) != 0)
        throw std::runtime_error("the exchange failed");
    lap(6);
    updater::run(updater::tools::open, {"-n", installed.path(), "--args", "--", "--updated"});
    lap(7);
    updater::run(updater::tools::hdiutil, {"detach", volume.path()});
    lap(8);
    files.removeItem(temporary);
    lap(9);
    return t;
}

class Inotify {
public:
    explicit Inotify(const std::string& file) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        if (fd_ < 0 || ::inotify_add_watch(fd_, file.c_str(), IN_OPEN) < 0)
            throw std::runtime_error("inotify on " + file + ": " + std::strerror(errno));
    }
    ~Inotify() { ::close(fd_); }
    Inotify(const Inotify&) = delete;
    Inotify& operator=(const Inotify&) = delete;

    // True once the file has been opened; waits up to `timeout` ms for it.
    bool opened(int timeout) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeout) <= 0) return false;
        alignas(inotify_event) char buffer[4096];
        return ::read(fd_, buffer, sizeof buffer) > 0;
    }

private:
    int fd_;
};

// A running game that goes when we end it, or with the object.
class Game {
public:
    Game() : pid_(spawn({"/bin/sleep", "600"})) {}
    ~Game() { end(); }
    Game(const Game&) = delete;
    Game& operator=(const Game&) = delete;
    pid_t pid() const { return pid_; }
    // Kills and reaps it: until reaped, its pid still names a process.
    void end() {
        if (pid_ < 0) return;
        ::kill(pid_, SIGKILL);
        reap(pid_);
        pid_ = -1;
    }

private:
    pid_t pid_;
};

double delayedUpdate(const Scene& scene, const Image& image, std::mt19937& random) {
    Game game;
    Inotify watch(image.path);
    const pid_t updater = spawn({scene.self, image.path, image.digest, image.version, std::to_string(game.pid())});

    sleepFor(std::uniform_real_distribution<double>(0.2, 0.4)(random));
    const bool early = watch.opened(0);
    game.end();
    const double gone = bench::now();
    const bool seen = early || watch.opened(5000);
    const double first = bench::now();
    const int status = reap(updater);
    if (early) throw std::runtime_error("the updater read the image while the game was still running");
    if (!seen) throw std::runtime_error("the updater did not open the image within 5 s of the game's end");
    checkUpdated(scene, status, image);
    return first - gone;
}

// ---------------------------------------------------------------- report

std::string pad(const std::string& text, std::size_t width, bool right = false) {
    if (text.size() >= width) return text;
    const std::string fill(width - text.size(), ' ');
    return right ? fill + text : text + fill;
}

void row(const std::string& name, const std::vector<double>& values, double scale, int decimals) {
    std::vector<double> scaled;
    for (const double value : values) scaled.push_back(value * scale);
    std::printf("  %s %s %s\n", pad(name, 40).c_str(), pad(bench::fixed(bench::median(scaled), decimals), 9, true).c_str(),
                pad(bench::fixed(bench::maximum(scaled), decimals), 9, true).c_str());
}

int benchmark(int runs, const std::string& base) {
    bench::catchInterrupts();
    const bench::WorkDir work(base, "quillmere-update-bench");
    Scene scene;
    scene.dir = realPath(work.path());  // as the mount table names it
    const Unmounter unmounter(scene.dir);

    const std::string key = bundles::makeKey(scene.dir + "/maker.pem");
    std::printf("making two sealed %llu MiB bundles and their images in %s\n",
                static_cast<unsigned long long>((packs * packSize + assets * assetSize) / mib), scene.dir.c_str());
    std::fflush(stdout);
    const std::array<std::string, 2> versions = {"2.0", "3.0"};
    for (int i = 0; i < 2; ++i) {
        bench::stopIfInterrupted();
        const std::string source = scene.dir + "/source-" + versions[i];
        makeGame(source + "/QUILLMERE.app", versions[i], key);
        const std::string image = scene.dir + "/download-" + versions[i] + "/QUILLMERE.dmg";
        scratch::makeDirs(fs::path(image).parent_path());
        images::makeImage(source, image);
        scene.images[i] = {image, versions[i], ""};
    }
    // Version 3.0 is installed to begin with; from then on each update
    // installs the other version.
    scratch::makeDirs(scene.dir + "/Applications");
    scene.installed = scene.dir + "/Applications/QUILLMERE.app";
    fs::rename(scene.dir + "/source-3.0/QUILLMERE.app", scene.installed);
    fs::remove_all(scene.dir + "/source-2.0");
    fs::remove_all(scene.dir + "/source-3.0");
    scene.self = scene.installed + "/Contents/MacOS/QuillmereUpdate";

    // The digests, which also bring both images into the cache.
    for (auto& image : scene.images) {
        bench::readThrough(image.path);
        platform::Platform& os = platform::system();
        image.digest = scratch::hex(os.sha256(os.contentsOf(os.fileURLWithPath(image.path)).bytes()));
    }
    updater::os = &platform::system();  // the tool runner starts the stand-ins through it

    std::mt19937 random(20261230);
    std::vector<double> whole, sums, cores, ratios, delays;
    std::array<std::vector<double>, partCount> parts;
    std::printf("1 untimed round, then %d rounds\n", runs);
    std::fflush(stdout);
    for (int round = 0; round <= runs; ++round) {
        bench::stopIfInterrupted();
        const Image& main = scene.images[0];
        double w = 0;
        Parts p{};
        const auto whole1 = [&] {
            settle(scene.dir);
            w = wholeUpdate(scene, main);
        };
        const auto parts1 = [&] {
            settle(scene.dir);
            p = partsAlone(scene, main);
        };
        if (round % 2 == 0) {
            whole1();
            parts1();
        } else {
            parts1();
            whole1();
        }
        settle(scene.dir);
        const double d = delayedUpdate(scene, scene.images[1], random);
        if (round == 0) continue;  // the warm-up round

        double sum = 0, core = 0;
        for (int i = 0; i < partCount; ++i) {
            parts[i].push_back(p[i]);
            sum += p[i];
            if (corePart[i]) core += p[i];
        }
        whole.push_back(w);
        sums.push_back(sum);
        cores.push_back(core);
        ratios.push_back(w / sum - 1);
        delays.push_back(d);
    }

    std::printf("\n%d rounds, warm cache; the update replaces one 200 MiB bundle with another\n", runs);
    std::printf("  %s %s %s\n", pad("", 40).c_str(), pad("median", 9, true).c_str(), pad("max", 9, true).c_str());
    std::printf("parts alone, ms\n");
    for (int i = 0; i < partCount; ++i) row(std::string(corePart[i] ? "* " : "  ") + partNames[i], parts[i], 1e3, 1);
    row("sum of the starred", cores, 1e3, 1);
    row("sum of all parts", sums, 1e3, 1);
    std::printf("whole update, ms\n");
    row("QuillmereUpdate, spawn to exit", whole, 1e3, 1);
    std::vector<double> overhead;
    for (std::size_t i = 0; i < whole.size(); ++i) overhead.push_back(whole[i] - sums[i]);
    row("overhead: whole - sum of all parts", overhead, 1e3, 1);
    row("overhead, % of the sum of all parts", ratios, 100, 2);
    std::printf("  %s %s\n", pad("median whole / median sum - 1, %", 40).c_str(),
                pad(bench::fixed((bench::median(whole) / bench::median(sums) - 1) * 100, 2), 9, true).c_str());
    std::printf("delay from the game's end to the image's open, ms\n");
    row("delay", delays, 1e3, 1);


    // Each round's overhead is the difference of two separate measurements,
    // so single rounds scatter both ways; the goal is judged on the median.
    const double medianRatio = bench::median(ratios);
    std::printf("\ngoal: overhead within 5%% of the sum of its parts: median %+.2f%%: %s\n", medianRatio * 100,
                medianRatio <= 0.05 ? "met" : "NOT met");
    // The wait probes every 100 ms; 10 ms more is allowed for the scheduler.
    std::printf("goal: delay at most 100 ms plus scheduler noise (10 ms allowed): median %.1f ms, max %.1f ms: %s\n",
                bench::median(delays) * 1e3, bench::maximum(delays) * 1e3,
                bench::maximum(delays) <= 0.110 ? "met" : "NOT met");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 4 && std::strcmp(argv[1], "hash-part") == 0) return hashPart(argv[2], argv[3]);
        if (argc == 4 && std::strcmp(argv[1], "seal-part") == 0) return sealPart(argv[2], argv[3]);
        const auto options = bench::parseOptions(argc, argv, 20);
        if (!options) return 2;
        return benchmark(options->runs, options->base);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "update_bench: %s\n", error.what());
        return 1;
    }
}
