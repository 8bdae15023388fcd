#include "platform/system.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <vector>

namespace platform {
namespace {

std::string workingDirectory() {
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return "/";  // no working directory left: the root stands in
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

void split(std::string_view path, std::deque<std::string>& into, bool front) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    if (front) into.insert(into.begin(), parts.begin(), parts.end());
    else into.insert(into.end(), parts.begin(), parts.end());
}

}  // namespace

Url SystemPlatform::fileURLWithPath(std::string_view path) {
    if (path.empty()) path = ".";
    if (path.front() == '/') return Url::fromAbsolutePath(path);
    return Url::fromAbsolutePath(workingDirectory() + "/" + std::string(path));
}

Url SystemPlatform::resolvingSymlinksInPath(const Url& url) {
    // Like realpath(3), but a part that does not exist is kept as written.
    constexpr int maxLinks = 40;
    std::deque<std::string> pending;
    split(url.path(), pending, false);
    std::string resolved;  // "" is the root
    int links = 0;
    while (!pending.empty()) {
        std::string part = std::move(pending.front());
        pending.pop_front();
        if (part == ".") continue;
        if (part == "..") {
            resolved.erase(resolved.rfind('/') == std::string::npos ? 0 : resolved.rfind('/'));
            continue;
        }
        std::string candidate = resolved + "/" + part;
        struct stat st {};
        if (links < maxLinks && ::lstat(candidate.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
            const auto n = ::readlink(candidate.c_str(), target.data(), target.size());
            if (n > 0 && static_cast<std::size_t>(n) < target.size()) {
                ++links;
                const std::string_view text(target.data(), static_cast<std::size_t>(n));
                if (text.front() == '/') resolved.clear();
                split(text, pending, true);
                continue;
            }
        }
        resolved = std::move(candidate);
    }
    return Url::fromAbsolutePath(resolved.empty() ? "/" : resolved);
}

}  // namespace platform
