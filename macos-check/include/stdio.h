// The host's <stdio.h> with what macOS adds to it that we call, and without
// Linux's own exchange rename. Parsing only.
#include_next <stdio.h>

#ifndef QUILLMERE_CHECK_STDIO_H
#define QUILLMERE_CHECK_STDIO_H

// renamex_np(2): exchange the two items atomically.
#define RENAME_SWAP 0x00000002

#ifdef __cplusplus
extern "C" {
#endif
int renamex_np(const char* from, const char* to, unsigned int flags);
#ifdef __cplusplus
}
#endif

#undef RENAME_EXCHANGE
#undef RENAME_NOREPLACE
#undef RENAME_WHITEOUT
#pragma GCC poison renameat2

#endif
