// The Security framework's code-signing calls we make, as Apple documents
// them; the code and requirement objects are opaque. Parsing only.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef const struct QuillmereCheckStaticCode* SecStaticCodeRef;
typedef struct QuillmereCheckRequirement* SecRequirementRef;

typedef uint32_t SecCSFlags;
enum : uint32_t {
    kSecCSDefaultFlags = 0,
    kSecCSCheckAllArchitectures = 1u << 0,
    kSecCSCheckNestedCode = 1u << 3,
};

enum { errSecSuccess = 0 };

OSStatus SecStaticCodeCreateWithPath(CFURLRef path, SecCSFlags flags, SecStaticCodeRef* staticCode);
OSStatus SecCodeCopyDesignatedRequirement(SecStaticCodeRef code, SecCSFlags flags, SecRequirementRef* requirement);
OSStatus SecStaticCodeCheckValidity(SecStaticCodeRef staticCode, SecCSFlags flags, SecRequirementRef requirement);

#ifdef __cplusplus
}
#endif
