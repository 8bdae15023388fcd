#include "platform/system.hpp"
#include "platform/descriptor_posix.hpp"
#include "platform/plist_linux.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <vector>

namespace platform {
namespace {

// Far above any real information dictionary; a hostile one cannot eat memory.
constexpr off_t infoLimit = off_t{8} << 20;

// The bytes of BUNDLE/Contents/Info.plist when it is a regular file of a
// sane size, reached through no link inside the bundle (the seal covers a
// link, not what it points to); none otherwise. Never blocks on a FIFO.
std::optional<std::string> infoBytes(const std::string& bundlePath) {
    const Descriptor root(::open(bundlePath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) return std::nullopt;
    const Descriptor contents(::openat(root.get(), "Contents", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (contents.get() < 0) return std::nullopt;
    const Descriptor file(::openat(contents.get(), "Info.plist", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > infoLimit) return std::nullopt;
    std::string bytes;
    char buffer[1 << 16];
    for (;;) {
        const auto n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (static_cast<off_t>(bytes.size()) > infoLimit) return std::nullopt;
    }
    return bytes;
}

// libplist recurses once per level of nesting and builds every reference to a
// shared object of a binary list anew, copying its string or data each time,
// so a few hundred hostile bytes could overflow the stack or ask for
// gigabytes. The shape is checked first: the depth, the nodes that would be
// built and the bytes they would copy, every reference counted. Twice the
// file's limit holds any list whose objects are named once.
constexpr std::size_t depthLimit = 512;
constexpr std::uint64_t nodeLimit = std::uint64_t{1} << 17;
constexpr std::uint64_t copyLimit = 2 * static_cast<std::uint64_t>(infoLimit);
// An XML list has no shared objects; its depth is at most its count of containers.
constexpr std::size_t xmlContainerLimit = 4096;

bool xmlShapeIsSane(std::string_view text) {
    std::size_t containers = 0;
    for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
        // Any "<array" or "<dict", wherever it stands, counts: counting too
        // many is safe, too few is not.
        std::string name;
        for (std::size_t i = at + 1; i < text.size() && name.size() < 5; ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (!std::isalpha(c)) break;
            name += static_cast<char>(std::tolower(c));
        }
        if ((name == "array" || name.starts_with("dict")) && ++containers > xmlContainerLimit) return false;
    }
    return true;
}

bool binaryShapeIsSane(std::string_view list) {
    constexpr std::size_t headerSize = 8, trailerSize = 32;
    if (list.size() < headerSize + trailerSize) return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(list.data());
    const auto number = [bytes](std::uint64_t at, unsigned size) {
        std::uint64_t value = 0;
        for (unsigned i = 0; i < size; ++i) value = value << 8 | bytes[at + i];
        return value;
    };
    const std::uint64_t trailer = list.size() - trailerSize;
    const unsigned offsetSize = bytes[trailer + 6], refSize = bytes[trailer + 7];
    const std::uint64_t count = number(trailer + 8, 8), top = number(trailer + 16, 8), table = number(trailer + 24, 8);
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8) return false;
    if (table < headerSize || table > trailer || count == 0 || count > (trailer - table) / offsetSize || top >= count)
        return false;

    // What building object `index` alone costs: the objects it refers to, and
    // the bytes of string or data it copies. False when it cannot be read.
    struct Cost {
        std::uint64_t nodes = 1, bytes = 0;
        bool add(const Cost& other) {
            nodes += other.nodes;
            bytes += other.bytes;
            return nodes <= nodeLimit && bytes <= copyLimit;
        }
    };
    const auto read = [&](std::uint64_t index, std::vector<std::uint64_t>& out, Cost& own) {
        out.clear();
        own = {};
        const std::uint64_t at = number(table + index * offsetSize, offsetSize);
        if (at < headerSize || at >= table) return false;
        const unsigned type = bytes[at] >> 4;
        const bool container = type == 0xA || type == 0xC || type == 0xD;  // arrays, sets, dictionaries
        if (!container && type != 0x4 && type != 0x5 && type != 0x6) return true;  // data, strings
        std::uint64_t items = bytes[at] & 0xF, position = at + 1;
        if (items == 0xF) {
            if (position >= table || bytes[position] >> 4 != 1 || (bytes[position] & 0xF) > 3) return false;
            const unsigned size = 1u << (bytes[position] & 0xF);
            if (position + 1 + size > table) return false;
            items = number(position + 1, size);
            position += 1 + size;
        }
        if (!container) {
            // A UTF-16 unit becomes up to four bytes of UTF-8 on the way in.
            if (items > (table - position) / (type == 0x6 ? 2 : 1)) return false;
            own.bytes = type == 0x6 ? 4 * items : items;
            return own.bytes <= copyLimit;
        }
        const std::uint64_t room = (table - position) / refSize;
        if (items > room || (type == 0xD && items > room / 2)) return false;
        const std::uint64_t refs = type == 0xD ? 2 * items : items;
        for (std::uint64_t i = 0; i < refs; ++i) {
            const std::uint64_t ref = number(position + i * refSize, refSize);
            if (ref >= count) return false;
            out.push_back(ref);
        }
        return true;
    };

    // Depth first without recursion, each object's expanded cost worked out once.
    enum : unsigned char { unseen, open, done };
    std::vector<unsigned char> state(count, unseen);
    std::vector<Cost> cost(count);
    struct Frame {
        std::uint64_t index;
        std::vector<std::uint64_t> refs;
        std::size_t next = 0;
        Cost cost;
    };
    std::vector<Frame> stack;
    const auto enter = [&](std::uint64_t index) {
        if (stack.size() >= depthLimit) return false;
        stack.push_back({index, {}, 0, {}});
        state[index] = open;
        return read(index, stack.back().refs, stack.back().cost);
    };
    if (!enter(top)) return false;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next < frame.refs.size()) {
            const std::uint64_t child = frame.refs[frame.next++];
            if (state[child] == open) return false;  // a cycle
            if (state[child] == done) {
                if (!frame.cost.add(cost[child])) return false;
            } else if (!enter(child)) {
                return false;
            }
            continue;
        }
        cost[frame.index] = frame.cost;
        state[frame.index] = done;
        const Cost built = frame.cost;
        stack.pop_back();
        if (!stack.empty() && !stack.back().cost.add(built)) return false;
    }
    return true;
}

class PlistDictionary final : public InfoDictionary {
public:
    explicit PlistDictionary(Plist root) : root_(std::move(root)) {}
    std::optional<std::string> text(std::string_view key) const override {
        return plistText(root_.get(), key);
    }

private:
    Plist root_;
};

class DirectoryBundle final : public Bundle {
public:
    explicit DirectoryBundle(Url url) : url_(std::move(url)) {}
    std::unique_ptr<InfoDictionary> infoDictionary() const override {
        Plist root = readInfoPlist(url_.path());
        if (!root) return nullptr;
        return std::make_unique<PlistDictionary>(std::move(root));
    }

private:
    Url url_;
};

}  // namespace

Plist readInfoPlist(const std::string& bundlePath) {
    const auto bytes = infoBytes(bundlePath);
    if (!bytes || bytes->empty()) return nullptr;
    const bool binary = bytes->starts_with("bplist00");  // how libplist tells the forms apart
    if (!(binary ? binaryShapeIsSane(*bytes) : xmlShapeIsSane(*bytes))) return nullptr;
    plist_t root = nullptr;
    plist_from_memory(bytes->data(), static_cast<uint32_t>(bytes->size()), &root);
    Plist owned(root);
    if (!owned || plist_get_node_type(root) != PLIST_DICT) return nullptr;
    return owned;
}

std::optional<std::string> plistText(plist_t dictionary, std::string_view key) {
    const plist_t value = plist_dict_get_item(dictionary, std::string(key).c_str());
    if (value == nullptr || plist_get_node_type(value) != PLIST_STRING) return std::nullopt;
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(value, &length);
    if (text == nullptr) return std::nullopt;
    return std::string(text, static_cast<std::size_t>(length));
}

std::optional<std::string> mainExecutableName(const std::string& bundlePath) {
    const Plist info = readInfoPlist(bundlePath);
    auto name = info ? plistText(info.get(), "CFBundleExecutable") : std::nullopt;
    if (!name || name->empty() || *name == "." || *name == ".." || name->find('/') != std::string::npos)
        return std::nullopt;
    return name;
}

std::unique_ptr<Bundle> SystemPlatform::bundle(const Url& url) {
    if (!isDirectoryItself(url.path())) return nullptr;
    return std::make_unique<DirectoryBundle>(url);
}

}  // namespace platform
