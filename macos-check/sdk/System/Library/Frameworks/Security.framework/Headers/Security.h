// The Security framework's code-signing calls that we make, declared from
// Apple's documentation; code and requirement objects are opaque.
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <MacTypes.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma clang assume_nonnull begin

// Running code and static code are one kind of object, so code may be
// passed wherever static code is asked for.
typedef struct QuillmereSecCode* SecCodeRef;
typedef const struct QuillmereSecCode* SecStaticCodeRef;
typedef struct QuillmereSecRequirement* SecRequirementRef;

// An options type: in C++ the plain integer, so that flags combine.
typedef uint32_t SecCSFlags;
enum : SecCSFlags { kSecCSDefaultFlags = 0 };
enum : uint32_t {
    kSecCSCheckAllArchitectures = 1u << 0,
    kSecCSCheckNestedCode = 1u << 3,
};

enum : OSStatus { errSecSuccess = 0 };

// Each out-parameter is left unchanged on failure; what it receives is ours
// to release.
OSStatus SecStaticCodeCreateWithPath(CFURLRef path, SecCSFlags flags,
                                     SecStaticCodeRef _Nullable* _Nonnull CF_RETURNS_RETAINED staticCode);
OSStatus SecCodeCopyDesignatedRequirement(SecStaticCodeRef code, SecCSFlags flags,
                                          SecRequirementRef _Nullable* _Nonnull CF_RETURNS_RETAINED requirement);
OSStatus SecStaticCodeCheckValidity(SecStaticCodeRef staticCode, SecCSFlags flags,
                                    SecRequirementRef _Nullable requirement);

#pragma clang assume_nonnull end

#ifdef __cplusplus
}
#endif
