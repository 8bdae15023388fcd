#include "platform/url.hpp"

namespace platform {

Url Url::fromAbsolutePath(std::string_view absolute) {
    Url url;
    url.path_.clear();
    for (char c : absolute) {
        if (c == '/' && !url.path_.empty() && url.path_.back() == '/') continue;
        url.path_ += c;
    }
    while (url.path_.size() > 1 && url.path_.back() == '/') url.path_.pop_back();
    if (url.path_.empty() || url.path_.front() != '/') url.path_.insert(0, "/");
    return url;
}

std::string Url::lastPathComponent() const {
    if (path_ == "/") return path_;
    return path_.substr(path_.rfind('/') + 1);
}

std::string Url::pathExtension() const {
    const std::string last = lastPathComponent();
    const auto dot = last.rfind('.');
    // A leading dot marks a hidden name, not an extension.
    if (dot == std::string::npos || dot == 0) return {};
    return last.substr(dot + 1);
}

Url Url::deletingLastPathComponent() const {
    const auto slash = path_.rfind('/');
    return fromAbsolutePath(slash == 0 ? std::string_view("/") : std::string_view(path_).substr(0, slash));
}

Url Url::appendingPathComponent(std::string_view component) const {
    return fromAbsolutePath(path_ + "/" + std::string(component));
}

}  // namespace platform
