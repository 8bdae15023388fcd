// The system tools, by fixed absolute path. On Linux they lie under a root
// fixed when the program is built, where the build puts the stand-ins.
#pragma once

#ifndef QUILLMERE_SYSTEM_ROOT
#define QUILLMERE_SYSTEM_ROOT ""
#endif

namespace updater::tools {

inline constexpr char hdiutil[] = QUILLMERE_SYSTEM_ROOT "/usr/bin/hdiutil";
inline constexpr char ditto[] = QUILLMERE_SYSTEM_ROOT "/usr/bin/ditto";
inline constexpr char spctl[] = QUILLMERE_SYSTEM_ROOT "/usr/sbin/spctl";
inline constexpr char open[] = QUILLMERE_SYSTEM_ROOT "/usr/bin/open";

}  // namespace updater::tools
