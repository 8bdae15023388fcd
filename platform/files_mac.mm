// The item-replacement directory, which only the file manager offers.
#import <Foundation/Foundation.h>

#include <array>

#include "platform/system.hpp"

namespace platform {

Url SystemFileManager::itemReplacementDirectory(const Url& appropriateFor) {
    std::array<char, 4096> path{};
    BOOL made = NO;
    @autoreleasepool {
        NSURL* near = [NSURL fileURLWithFileSystemRepresentation:appropriateFor.path().c_str()
                                                     isDirectory:YES
                                                   relativeToURL:nil];
        NSError* error = nil;
        NSURL* directory = [NSFileManager.defaultManager URLForDirectory:NSItemReplacementDirectory
                                                                inDomain:NSUserDomainMask
                                                       appropriateForURL:near
                                                                  create:YES
                                                                   error:&error];
        // A message to nil gives NO, so a failed request lands here too.
        made = [directory getFileSystemRepresentation:path.data() maxLength:path.size()];
    }
    // Thrown outside the pool, which a C++ exception would not drain.
    if (!made || path[0] != '/') throw Error("no item-replacement directory for " + appropriateFor.path());
    return Url::fromAbsolutePath(path.data());
}

}  // namespace platform
