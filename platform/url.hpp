// File URLs as values: an absolute path and the path operations on it.
// Nothing here touches the file system.
#pragma once

#include <string>
#include <string_view>

namespace platform {

class Url {
public:
    Url() = default;
    // `absolute` must begin with "/"; closing slashes are dropped.
    static Url fromAbsolutePath(std::string_view absolute);

    // Absolute, without a closing slash (but "/" for the root).
    const std::string& path() const { return path_; }
    std::string lastPathComponent() const;
    // Text after the last dot of the last component, without the dot.
    std::string pathExtension() const;
    Url deletingLastPathComponent() const;
    Url appendingPathComponent(std::string_view component) const;

    friend bool operator==(const Url&, const Url&) = default;

private:
    std::string path_ = "/";
};

}  // namespace platform
