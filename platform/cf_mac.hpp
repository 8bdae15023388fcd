// CoreFoundation objects held by us: each one that a create or copy call
// hands over is released exactly once, on every way out of its scope.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/url.hpp"

namespace platform::cf {

template <typename Ref>
class Owned {
public:
    Owned() = default;
    // Takes over an object that we own by the create or copy rule; null is fine.
    explicit Owned(Ref ref) noexcept : ref_(ref) {}
    Owned(Owned&& other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}
    Owned& operator=(Owned&& other) noexcept {
        if (this != &other) {
            reset();
            ref_ = std::exchange(other.ref_, nullptr);
        }
        return *this;
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() { reset(); }

    Ref get() const noexcept { return ref_; }
    explicit operator bool() const noexcept { return ref_ != nullptr; }
    // The out-parameter of a create or copy call; whatever it leaves there,
    // even beside a failure status, is ours to release.
    Ref* out() noexcept {
        reset();
        return &ref_;
    }
    void reset() noexcept {
        if (ref_ != nullptr) CFRelease(std::exchange(ref_, nullptr));
    }

private:
    Ref ref_ = nullptr;
};

// Null when `text` is not UTF-8.
Owned<CFStringRef> string(std::string_view text);
// None when the string has no UTF-8 form (a lone surrogate).
std::optional<std::string> utf8(CFStringRef string);
// The file URL of a directory's path; null only when out of memory.
Owned<CFURLRef> directoryURL(const Url& url);

}  // namespace platform::cf
