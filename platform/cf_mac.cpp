#include "platform/cf_mac.hpp"

namespace platform::cf {

Owned<CFStringRef> string(std::string_view text) {
    return Owned<CFStringRef>(CFStringCreateWithBytes(kCFAllocatorDefault,
                                                      reinterpret_cast<const UInt8*>(text.data()),
                                                      static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8,
                                                      false));
}

std::optional<std::string> utf8(CFStringRef string) {
    const CFRange all = CFRangeMake(0, CFStringGetLength(string));
    // A first call without a buffer gives the size; a lossless conversion
    // converts every character.
    CFIndex size = 0;
    if (CFStringGetBytes(string, all, kCFStringEncodingUTF8, 0, false, nullptr, 0, &size) != all.length)
        return std::nullopt;
    std::string text(static_cast<std::size_t>(size), '\0');
    if (CFStringGetBytes(string, all, kCFStringEncodingUTF8, 0, false, reinterpret_cast<UInt8*>(text.data()), size,
                         &size) != all.length)
        return std::nullopt;
    text.resize(static_cast<std::size_t>(size));
    return text;
}

Owned<CFURLRef> directoryURL(const Url& url) {
    const std::string& path = url.path();
    return Owned<CFURLRef>(CFURLCreateFromFileSystemRepresentation(
        kCFAllocatorDefault, reinterpret_cast<const UInt8*>(path.data()), static_cast<CFIndex>(path.size()), true));
}

}  // namespace platform::cf
