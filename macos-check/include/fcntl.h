// The host's <fcntl.h> without the Linux-only names, which macOS does not
// have, so that shared code using one fails here as it would there.
#include_next <fcntl.h>

#ifndef QUILLMERE_CHECK_FCNTL_H
#define QUILLMERE_CHECK_FCNTL_H

#undef O_PATH
#undef O_TMPFILE
#undef O_NOATIME
#undef O_DIRECT
#undef O_LARGEFILE
#undef AT_EMPTY_PATH
#pragma GCC poison fallocate splice posix_fallocate posix_fadvise

#endif
