// The item-replacement directory, which only the file manager offers.
#import <Foundation/Foundation.h>

#include <array>
#include <string>

#include "platform/system.hpp"

namespace platform {

Url SystemFileManager::itemReplacementDirectory(const Url& appropriateFor) {
    std::array<char, 4096> path{};
    bool made = false;
    std::string reason;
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
        if (directory == nil) {
            // The file manager's reason, as errno's text is on Linux; a
            // message to a nil error gives nil.
            const char* text = error.localizedDescription.UTF8String;
            reason = text != nullptr ? text : "no reason given";
        } else {
            made = [directory getFileSystemRepresentation:path.data() maxLength:path.size()] && path[0] == '/';
            if (!made) reason = "no absolute path for it";
        }
    }
    // Thrown outside the pool, which a C++ exception would not drain.
    if (!made) throw Error("no item-replacement directory for " + appropriateFor.path() + ": " + reason);
    return Url::fromAbsolutePath(path.data());
}

}  // namespace platform
