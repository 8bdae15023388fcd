#include "platform/cf_mac.hpp"
#include "platform/system.hpp"

#include <cstddef>

namespace platform {
namespace {

// The text in Normalization Form C; null when it is not UTF-8.
cf::Owned<CFMutableStringRef> nfc(std::string_view text) {
    // A string made from bytes loses a leading byte-order mark, which is one
    // more character of the text here: such marks are put back by hand.
    constexpr std::string_view mark = "\xEF\xBB\xBF";
    std::size_t marks = 0;
    while (text.starts_with(mark)) {
        text.remove_prefix(mark.size());
        ++marks;
    }
    const auto rest = cf::string(text);
    if (!rest) return {};
    cf::Owned<CFMutableStringRef> normal(CFStringCreateMutable(kCFAllocatorDefault, 0));
    if (!normal) return {};
    const UniChar feff = 0xFEFF;
    for (; marks > 0; --marks) CFStringAppendCharacters(normal.get(), &feff, 1);
    CFStringAppend(normal.get(), rest.get());
    CFStringNormalize(normal.get(), kCFStringNormalizationFormC);
    return normal;
}

}  // namespace

bool SystemPlatform::canonicallyEqual(std::string_view a, std::string_view b) {
    // Canonically equivalent texts have one NFC; a literal comparison (no
    // flags) then tells them apart by every character, case and width too.
    const auto left = nfc(a);
    const auto right = nfc(b);
    return left && right && CFStringCompare(left.get(), right.get(), 0) == kCFCompareEqualTo;
}

}  // namespace platform
