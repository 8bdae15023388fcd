// The system tools, by fixed absolute path. On Linux they lie under a root
// fixed when the program is built, where the build puts the stand-ins.
#pragma once

// The build always fixes the root (empty on macOS); a file compiled without it
// would quietly reach for the host's own tools of these names.
#ifndef QUILLMERE_SYSTEM_ROOT
#error "QUILLMERE_SYSTEM_ROOT must be defined by the build"
#endif

namespace updater::tools {

inline constexpr char hdiutil[] = QUILLMERE_SYSTEM_ROOT "/usr/bin/hdiutil";
inline constexpr char ditto[] = QUILLMERE_SYSTEM_ROOT "/usr/bin/ditto";
inline constexpr char spctl[] = QUILLMERE_SYSTEM_ROOT "/usr/sbin/spctl";
inline constexpr char open[] = QUILLMERE_SYSTEM_ROOT "/usr/bin/open";

}  // namespace updater::tools
