#include "tests/support/fake_platform.hpp"

#include <algorithm>

#include "tests/support/scratch.hpp"
#include "updater/tools.hpp"
#include "updater/updater.hpp"

namespace fake {
namespace {

std::string join(const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& part : parts) text += (text.empty() ? "" : " ") + part;
    return text;
}

bool below(const std::string& path, const std::string& root) {
    return path == root || path.rfind(root + "/", 0) == 0;
}

struct Counted {
    Counted(FakePlatform& fake, const char* kind) : fake(fake), kind(kind) { ++fake.live; }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    ~Counted() {
        --fake.live;
        if (fake.recordReleases) fake.calls.push_back(std::string("release ") + kind);
    }
    FakePlatform& fake;
    const char* kind;
};

struct FakeCode final : platform::StaticCode, Counted {
    FakeCode(FakePlatform& fake, std::string signer) : Counted(fake, "code"), signer(std::move(signer)) {}
    std::string signer;
};

struct FakeRequirement final : platform::Requirement, Counted {
    FakeRequirement(FakePlatform& fake, std::string signer) : Counted(fake, "requirement"), signer(std::move(signer)) {}
    std::string signer;
};

class FakeDictionary final : public platform::InfoDictionary, Counted {
public:
    FakeDictionary(FakePlatform& fake, std::map<std::string, std::string> values)
        : Counted(fake, "dictionary"), fake_(fake), values_(std::move(values)) {}
    std::optional<std::string> text(std::string_view key) const override {
        fake_.record("text " + std::string(key));
        const auto found = values_.find(std::string(key));
        if (found == values_.end()) return std::nullopt;
        return found->second;
    }

private:
    FakePlatform& fake_;
    std::map<std::string, std::string> values_;
};

class FakeBundle final : public platform::Bundle, Counted {
public:
    FakeBundle(FakePlatform& fake, std::optional<std::map<std::string, std::string>> info)
        : Counted(fake, "bundle"), fake_(fake), info_(std::move(info)) {}
    std::unique_ptr<platform::InfoDictionary> infoDictionary() const override {
        if (fake_.record("infoDictionary") || !info_) return nullptr;
        return std::make_unique<FakeDictionary>(fake_, *info_);
    }

private:
    FakePlatform& fake_;
    std::optional<std::map<std::string, std::string>> info_;
};

class FakeTask final : public platform::Task, Counted {
public:
    explicit FakeTask(FakePlatform& fake) : Counted(fake, "task"), fake_(fake) {}
    void setExecutableURL(const platform::Url& executable) override { argv_.insert(argv_.begin(), executable.path()); }
    void setArguments(std::vector<std::string> arguments) override {
        argv_.insert(argv_.end(), arguments.begin(), arguments.end());
    }
    void launch() override {
        Mode mode = Mode::status;
        const bool failing = fake_.record("start " + join(argv_), &mode);
        if (failing && mode == Mode::error) throw platform::Error("cannot start " + argv_.front());
        status_ = failing ? 1 : (fake_.tool ? fake_.tool(argv_) : 0);
    }
    void waitUntilExit() override {}
    int terminationStatus() const override { return status_; }

private:
    FakePlatform& fake_;
    std::vector<std::string> argv_;
    int status_ = -1;
};

}  // namespace

FakePlatform::FakePlatform() = default;

void FakePlatform::fail(std::string prefix, int occurrence, Mode mode) {
    planned_.push_back({std::move(prefix), occurrence, mode});
}

bool FakePlatform::record(std::string call, Mode* mode) {
    bool failing = false;
    for (auto& plan : planned_) {
        if (call.rfind(plan.prefix, 0) == 0 && ++plan.seen == plan.occurrence) {
            failing = true;
            if (mode) *mode = plan.mode;
        }
    }
    calls.push_back(std::move(call));
    return failing;
}

std::vector<std::string> FakePlatform::callsAfter(const std::string& prefix) const {
    const auto first = std::find_if(calls.begin(), calls.end(),
                                    [&](const std::string& call) { return call.rfind(prefix, 0) == 0; });
    if (first == calls.end()) return {};
    return {first + 1, calls.end()};
}

bool FakePlatform::called(const std::string& prefix) const {
    return std::any_of(calls.begin(), calls.end(),
                       [&](const std::string& call) { return call.rfind(prefix, 0) == 0; });
}

std::string FakePlatform::at(const std::string& path) const {
    const auto found = items.find(path);
    return found == items.end() ? "" : found->second;
}

platform::Url FakePlatform::fileURLWithPath(std::string_view path) {
    if (path.empty()) path = ".";
    if (path.front() == '/') return platform::Url::fromAbsolutePath(path);
    return platform::Url::fromAbsolutePath("/work/" + std::string(path));
}

platform::Url FakePlatform::resolvingSymlinksInPath(const platform::Url& url) { return url; }

platform::Data FakePlatform::contentsOf(const platform::Url& url) {
    const auto found = contents.find(url.path());
    if (record("contentsOf " + url.path()) || found == contents.end()) throw platform::Error("unreadable");
    return platform::Data(std::vector<std::uint8_t>(found->second.begin(), found->second.end()));
}

platform::Digest FakePlatform::sha256(std::span<const std::uint8_t> bytes) {
    return platform::system().sha256(bytes);
}

std::unique_ptr<platform::Bundle> FakePlatform::bundle(const platform::Url& url) {
    const auto found = bundles.find(at(url.path()));
    if (record("bundle " + url.path()) || found == bundles.end()) return nullptr;
    return std::make_unique<FakeBundle>(*this, found->second);
}

bool FakePlatform::canonicallyEqual(std::string_view a, std::string_view b) {
    return platform::system().canonicallyEqual(a, b);
}

int FakePlatform::staticCodeCreateWithPath(const platform::Url& url, std::uint32_t flags,
                                           std::unique_ptr<platform::StaticCode>& code) {
    const auto found = signers.find(at(url.path()));
    Mode mode = Mode::status;
    if (record("staticCodeCreateWithPath " + url.path() + " " + std::to_string(flags), &mode))
        return mode == Mode::empty ? 0 : -1;
    if (found == signers.end()) return -1;
    code = std::make_unique<FakeCode>(*this, found->second);
    return 0;
}

int FakePlatform::codeCopyDesignatedRequirement(const platform::StaticCode& code, std::uint32_t flags,
                                                std::unique_ptr<platform::Requirement>& requirement) {
    const auto& signer = dynamic_cast<const FakeCode&>(code).signer;
    Mode mode = Mode::status;
    if (record("codeCopyDesignatedRequirement " + std::to_string(flags), &mode)) return mode == Mode::empty ? 0 : -1;
    if (signer.empty()) return -1;
    requirement = std::make_unique<FakeRequirement>(*this, signer);
    return 0;
}

int FakePlatform::staticCodeCheckValidity(const platform::StaticCode& code, std::uint32_t flags,
                                          const platform::Requirement& requirement) {
    const bool failing = record("staticCodeCheckValidity " + std::to_string(flags));
    const bool meets = dynamic_cast<const FakeCode&>(code).signer == dynamic_cast<const FakeRequirement&>(requirement).signer;
    return failing || !meets ? -1 : 0;
}

std::unique_ptr<platform::Task> FakePlatform::task() { return std::make_unique<FakeTask>(*this); }

platform::Instant FakePlatform::now() {
    record("now");
    clock += tick;
    return clock;
}

int FakePlatform::kill(int pid, int signal) {
    record("kill " + std::to_string(pid) + " " + std::to_string(signal));
    if (probes.empty()) return -1;
    const int result = probes.front();
    probes.pop_front();
    return result;
}

int FakePlatform::usleep(unsigned microseconds) {
    record("usleep " + std::to_string(microseconds));
    clock += pause ? *pause : std::chrono::microseconds(microseconds);
    return 0;
}

void FakePlatform::exit(int status) {
    record("exit " + std::to_string(status));
    throw Exit{status};
}

int FakePlatform::renamex_np(const char* from, const char* to, unsigned flags) {
    const std::string a = from, b = to;
    if (record("renamex_np " + a + " " + b + " " + std::to_string(flags)) || flags != platform::renameSwap ||
        !items.count(a) || !items.count(b))
        return -1;
    std::map<std::string, std::string> moved;
    for (const auto& [path, label] : items) {
        if (below(path, a)) moved[b + path.substr(a.size())] = label;
        else if (below(path, b)) moved[a + path.substr(b.size())] = label;
        else moved[path] = label;
    }
    items = std::move(moved);
    return 0;
}

platform::Url FakePlatform::itemReplacementDirectory(const platform::Url& appropriateFor) {
    const std::string path = "/tmp/replacement-" + std::to_string(++replacements_);
    if (record("itemReplacementDirectory " + appropriateFor.path())) throw platform::Error("no directory");
    items[path] = "dir";
    return platform::Url::fromAbsolutePath(path);
}

void FakePlatform::createDirectory(const platform::Url& url) {
    if (record("createDirectory " + url.path()) || items.count(url.path())) throw platform::Error("exists");
    items[url.path()] = "dir";
}

void FakePlatform::removeItem(const platform::Url& url) {
    if (record("removeItem " + url.path())) throw platform::Error("cannot remove");
    std::erase_if(items, [&](const auto& item) { return below(item.first, url.path()); });
}

Road::Road(FakePlatform& fake) : fake(fake) {
    const std::string image_content = "squashfs image bytes";
    fake.contents[image] = image_content;
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(image_content.data()), image_content.size());
    digest = scratch::hex(platform::system().sha256(bytes));

    fake.items[installed] = "old";
    fake.items[installed + std::string("/Contents")] = "old";
    fake.items[image] = "image";
    fake.signers["old"] = "maker";
    fake.signers["new"] = "maker";
    fake.bundles["new"] = std::map<std::string, std::string>{{"CFBundleShortVersionString", version}};
    fake.tool = [&fake](const std::vector<std::string>& argv) {
        if (argv[0] == updater::tools::hdiutil && argv[1] == "attach") {
            const std::string& volume = argv.back();
            fake.items[volume + "/QUILLMERE.app"] = "new";
            fake.items[volume + "/QUILLMERE.app/Contents"] = "new";
            return 0;
        }
        if (argv[0] == updater::tools::hdiutil && argv[1] == "detach") {
            std::erase_if(fake.items, [&](const auto& item) { return item.first.rfind(argv[2] + "/", 0) == 0; });
            return 0;
        }
        if (argv[0] == updater::tools::ditto) {
            if (!fake.items.count(argv[1]) || fake.items.count(argv[2])) return 1;
            std::map<std::string, std::string> copies;
            for (const auto& [path, label] : fake.items)
                if (below(path, argv[1])) copies[argv[2] + path.substr(argv[1].size())] = label;
            fake.items.insert(copies.begin(), copies.end());
            return 0;
        }
        return 0;
    };
}

std::vector<std::string> Road::arguments(std::string pid) const {
    return {self, image, digest, version, std::move(pid)};
}

void Road::enter() const {
    updater::os = &fake;
    updater::files = &fake;
    updater::args = arguments();
    updater::current = platform::Url::fromAbsolutePath(installed);
}

}  // namespace fake
