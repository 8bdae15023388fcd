#include "platform/cf_mac.hpp"
#include "platform/system.hpp"

namespace platform {

bool SystemPlatform::canonicallyEqual(std::string_view a, std::string_view b) {
    // The non-literal comparison takes a precomposed character and its
    // decomposed form as equal, and nothing else: case and width still count.
    const auto left = cf::string(a);
    const auto right = cf::string(b);
    return left && right && CFStringCompare(left.get(), right.get(), kCFCompareNonliteral) == kCFCompareEqualTo;
}

}  // namespace platform
