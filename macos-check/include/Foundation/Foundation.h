// The Foundation classes and methods we call, as Apple documents them for
// Objective-C on 64-bit Intel macOS. Parsing only.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

typedef unsigned long NSUInteger;
typedef signed char BOOL;
#define YES ((BOOL)1)
#define NO ((BOOL)0)
#ifdef __cplusplus
#define nil nullptr
#else
#define nil ((id)0)
#endif

__attribute__((objc_root_class))
@interface NSObject
@end

@interface NSError : NSObject
@end

@interface NSURL : NSObject
+ (NSURL*)fileURLWithFileSystemRepresentation:(const char*)path
                                  isDirectory:(BOOL)isDir
                                relativeToURL:(NSURL*)baseURL;
- (BOOL)getFileSystemRepresentation:(char*)buffer maxLength:(NSUInteger)maxBufferLength;
@end

typedef NSUInteger NSSearchPathDirectory;
enum : NSUInteger { NSItemReplacementDirectory = 99 };

typedef NSUInteger NSSearchPathDomainMask;
enum : NSUInteger { NSUserDomainMask = 1 };

@interface NSFileManager : NSObject
@property(class, readonly, strong) NSFileManager* defaultManager;
- (NSURL*)URLForDirectory:(NSSearchPathDirectory)directory
                 inDomain:(NSSearchPathDomainMask)domain
        appropriateForURL:(NSURL*)url
                   create:(BOOL)shouldCreate
                    error:(NSError**)error;
@end
