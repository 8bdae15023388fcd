#include "platform/system.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

namespace platform {

Url SystemFileManager::itemReplacementDirectory(const Url& appropriateFor) {
    // Beside the item, so that it lies on the item's file system; mkdtemp
    // makes it new and 0700.
    const Url parent = appropriateFor.deletingLastPathComponent();
    std::string pattern = parent.appendingPathComponent("." + appropriateFor.lastPathComponent() + ".update-XXXXXX").path();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) throwErrno("mkdtemp " + pattern);
    return Url::fromAbsolutePath(buffer.data());
}

int SystemPlatform::renamex_np(const char* from, const char* to, unsigned flags) {
    if (flags != renameSwap) return -1;
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE) == 0 ? 0 : -1;
}

}  // namespace platform
