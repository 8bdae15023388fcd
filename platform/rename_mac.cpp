#include <stdio.h>

#include "platform/system.hpp"

namespace platform {

static_assert(renameSwap == RENAME_SWAP);

int SystemPlatform::renamex_np(const char* from, const char* to, unsigned flags) {
    return ::renamex_np(from, to, flags) == 0 ? 0 : -1;
}

}  // namespace platform
