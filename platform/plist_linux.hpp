// libplist helpers shared by the bundle services and the Linux stand-ins.
#pragma once

#include <plist/plist.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using Plist = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistFree>;

// The dictionary in BUNDLE/Contents/Info.plist, XML or binary; none otherwise,
// also when Contents or Info.plist is a link or the file is not a regular one.
Plist readInfoPlist(const std::string& bundlePath);
// The text under `key`, when present and text.
std::optional<std::string> plistText(plist_t dictionary, std::string_view key);
// The bundle's CFBundleExecutable, when it is a plain name: one that cannot
// lead out of Contents/MacOS.
std::optional<std::string> mainExecutableName(const std::string& bundlePath);

}  // namespace platform
