// The CoreFoundation types, constants and functions that the macOS files
// use, declared from Apple's documentation for 64-bit Intel macOS. Objects
// are opaque. The string, dictionary, URL and bundle calls carry no
// nullability, as Apple's own declarations of them do not.
#pragma once

#include <MacTypes.h>

#ifdef __cplusplus
extern "C" {
#endif

// An out-parameter through which the callee hands over an object we own.
#define CF_RETURNS_RETAINED __attribute__((cf_returns_retained))

typedef long CFIndex;
typedef unsigned long CFOptionFlags;
typedef unsigned long CFTypeID;
typedef const void* CFTypeRef;

typedef struct {
    CFIndex location;
    CFIndex length;
} CFRange;

static inline CFRange CFRangeMake(CFIndex location, CFIndex length) {
    CFRange range = {location, length};
    return range;
}

// A mutable object is the same object as its immutable form, less the const.
typedef const struct QuillmereCFAllocator* CFAllocatorRef;
typedef const struct QuillmereCFString* CFStringRef;
typedef struct QuillmereCFString* CFMutableStringRef;
typedef const struct QuillmereCFURL* CFURLRef;
typedef const struct QuillmereCFDictionary* CFDictionaryRef;
typedef struct QuillmereCFBundle* CFBundleRef;

typedef enum CFComparisonResult : CFIndex {
    kCFCompareLessThan = -1,
    kCFCompareEqualTo = 0,
    kCFCompareGreaterThan = 1,
} CFComparisonResult;

extern const CFAllocatorRef kCFAllocatorDefault;

CFTypeRef CFRetain(CFTypeRef cf);
void CFRelease(CFTypeRef cf);
CFTypeID CFGetTypeID(CFTypeRef cf);

// Strings
typedef UInt32 CFStringEncoding;
typedef enum CFStringBuiltInEncodings : CFStringEncoding {
    kCFStringEncodingUTF8 = 0x08000100,
} CFStringBuiltInEncodings;

// An options type: in C++ the plain integer, so that flags combine.
typedef CFOptionFlags CFStringCompareFlags;

typedef enum CFStringNormalizationForm : CFIndex {
    kCFStringNormalizationFormC = 2,
} CFStringNormalizationForm;

CFTypeID CFStringGetTypeID(void);
CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const UInt8* bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation);
CFMutableStringRef CFStringCreateMutable(CFAllocatorRef alloc, CFIndex maxLength);
CFIndex CFStringGetLength(CFStringRef theString);
CFIndex CFStringGetBytes(CFStringRef theString, CFRange range, CFStringEncoding encoding, UInt8 lossByte,
                         Boolean isExternalRepresentation, UInt8* buffer, CFIndex maxBufLen, CFIndex* usedBufLen);
void CFStringAppend(CFMutableStringRef theString, CFStringRef appendedString);
void CFStringAppendCharacters(CFMutableStringRef theString, const UniChar* chars, CFIndex numChars);
void CFStringNormalize(CFMutableStringRef theString, CFStringNormalizationForm theForm);
CFComparisonResult CFStringCompare(CFStringRef theString1, CFStringRef theString2,
                                   CFStringCompareFlags compareOptions);

// Dictionaries
const void* CFDictionaryGetValue(CFDictionaryRef theDict, const void* key);

// URLs
CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef allocator, const UInt8* buffer, CFIndex bufLen,
                                                 Boolean isDirectory);

// Bundles
CFBundleRef CFBundleCreate(CFAllocatorRef allocator, CFURLRef bundleURL);
CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle);

#ifdef __cplusplus
}
#endif
