// CommonCrypto's SHA-256, as CC_SHA(3cc) documents it. The context's size
// here is only a stand-in: it is filled by the library. Parsing only.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t CC_LONG;

#define CC_SHA256_DIGEST_LENGTH 32

typedef struct {
    uint32_t opaque[26];
} CC_SHA256_CTX;

int CC_SHA256_Init(CC_SHA256_CTX* c);
int CC_SHA256_Update(CC_SHA256_CTX* c, const void* data, CC_LONG len);
int CC_SHA256_Final(unsigned char* md, CC_SHA256_CTX* c);

#ifdef __cplusplus
}
#endif
