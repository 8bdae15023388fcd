#include "platform/system.hpp"

#include <utf8proc.h>

#include <cstdlib>
#include <optional>

namespace platform {
namespace {

std::optional<std::string> nfc(std::string_view text) {
    utf8proc_uint8_t* out = nullptr;
    const auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                static_cast<utf8proc_ssize_t>(text.size()), &out,
                                static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    if (n < 0) return std::nullopt;  // not UTF-8
    std::string result(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
    std::free(out);
    return result;
}

}  // namespace

bool SystemPlatform::canonicallyEqual(std::string_view a, std::string_view b) {
    const auto left = nfc(a);
    const auto right = nfc(b);
    return left && right && *left == *right;
}

}  // namespace platform
