#include "platform/system.hpp"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>
#include <optional>

namespace platform {
namespace {

struct FreeBytes {
    void operator()(utf8proc_uint8_t* bytes) const { std::free(bytes); }
};

// The text in Normalization Form C; none when it is not UTF-8.
std::optional<std::string> nfc(std::string_view text) {
    utf8proc_uint8_t* out = nullptr;
    const auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                static_cast<utf8proc_ssize_t>(text.size()), &out,
                                static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    const std::unique_ptr<utf8proc_uint8_t, FreeBytes> owned(out);
    if (n < 0) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
}

}  // namespace

bool SystemPlatform::canonicallyEqual(std::string_view a, std::string_view b) {
    const auto left = nfc(a);
    const auto right = nfc(b);
    return left && right && *left == *right;
}

}  // namespace platform
