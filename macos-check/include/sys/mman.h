// The host's <sys/mman.h> without the Linux-only names, which macOS does not
// have, so that shared code using one fails here as it would there.
#include_next <sys/mman.h>

#ifndef QUILLMERE_CHECK_SYS_MMAN_H
#define QUILLMERE_CHECK_SYS_MMAN_H

#undef MAP_POPULATE
#undef MAP_LOCKED
#undef MAP_NONBLOCK
#undef MAP_HUGETLB
#undef MAP_GROWSDOWN
#undef MAP_DENYWRITE
#undef MAP_EXECUTABLE
#undef MAP_STACK
#undef MAP_SYNC
#undef MAP_FIXED_NOREPLACE
#undef MAP_SHARED_VALIDATE
#undef MADV_HUGEPAGE
#undef MADV_NOHUGEPAGE
#undef MADV_DONTFORK
#undef MADV_REMOVE
#pragma GCC poison mremap memfd_create

#endif
