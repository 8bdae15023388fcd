// The update image check: the accepted name, then the digest of the whole file.
#include <cstdio>

#include "updater/updater.hpp"

namespace updater {

platform::Url checkImage() {
    const platform::Url image = os->fileURLWithPath(args[1]);
    if (image.lastPathComponent() != "QUILLMERE.dmg") throw Failure::invalid;

    platform::Digest digest;
    {
        const platform::Data content = os->contentsOf(image);
        digest = os->sha256(content.bytes());
    }  // the content goes before the comparison

    std::string text;
    for (const auto byte : digest) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned>(byte));
        text += pair;
    }
    if (text != args[2]) throw Failure::invalid;
    return image;
}

}  // namespace updater
