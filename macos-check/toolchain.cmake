# Builds the macOS program on Linux with zig 0.11's clang, for x86-64 macOS
# 12: Apple's libc, libc++ and CommonCrypto headers and libSystem's export
# list come with zig; the frameworks and libobjc are our own declarations
# and stubs in sdk/. scripts/check-macos.sh installs zig and runs
#   cmake -S . -B build/macos --toolchain macos-check/toolchain.cmake -DQUILLMERE_ZIG=PATH
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_VERSION 21.0)  # Darwin 21 is macOS 12
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_OSX_ARCHITECTURES x86_64 CACHE STRING "")
set(CMAKE_OSX_DEPLOYMENT_TARGET 12.0 CACHE STRING "")
# The link is proven by the build itself; try_compile need not pay for one.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(QUILLMERE_ZIG "" CACHE FILEPATH "zig 0.11.0")
if(NOT EXISTS "${QUILLMERE_ZIG}")
  message(FATAL_ERROR "QUILLMERE_ZIG names no zig: '${QUILLMERE_ZIG}'")
endif()

# zig's own spelling of the target; it refuses x86_64-apple-macos12.
foreach(lang C CXX OBJCXX)
  set(CMAKE_${lang}_COMPILER_TARGET x86_64-macos.12.0)
endforeach()

# zig's cache belongs in the build tree: small wrappers put it there. They
# live in the build tree too, whose path try_compile's projects are handed.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUILLMERE_ZIG QUILLMERE_MACOS_BUILD)
if(NOT QUILLMERE_MACOS_BUILD)
  set(QUILLMERE_MACOS_BUILD "${CMAKE_BINARY_DIR}")
endif()
set(wrappers "${QUILLMERE_MACOS_BUILD}/zig-wrappers")
foreach(tool cc c++)
  file(CONFIGURE OUTPUT "${wrappers}/${tool}" @ONLY CONTENT [[
#!/bin/sh
export ZIG_GLOBAL_CACHE_DIR='@QUILLMERE_MACOS_BUILD@/zig-cache' ZIG_LOCAL_CACHE_DIR='@QUILLMERE_MACOS_BUILD@/zig-cache'
exec '@QUILLMERE_ZIG@' @tool@ "$@"
]])
  file(CHMOD "${wrappers}/${tool}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endforeach()
set(CMAKE_C_COMPILER "${wrappers}/cc")
set(CMAKE_CXX_COMPILER "${wrappers}/c++")
set(CMAKE_OBJCXX_COMPILER "${wrappers}/c++")
# zig passes -ObjC++ for a .mm file itself; CMake's usual "-x objective-c++"
# beside it would leave that flag unused, an error under -Werror.
set(CMAKE_OBJCXX_COMPILE_OBJECT "<CMAKE_OBJCXX_COMPILER> <DEFINES> <INCLUDES> <FLAGS> -o <OBJECT> -c <SOURCE>")

# Our frameworks (headers and .tbd stubs) and libobjc's stub, found as on a
# Mac they are found in the SDK.
set(sdk "${CMAKE_CURRENT_LIST_DIR}/sdk")
foreach(lang C CXX OBJCXX)
  set(CMAKE_${lang}_FLAGS_INIT "-F${sdk}/System/Library/Frameworks")
endforeach()
set(CMAKE_EXE_LINKER_FLAGS_INIT "-F${sdk}/System/Library/Frameworks -L${sdk}/usr/lib")

# CMake asks for one once Objective-C++ is on; nothing of this build is
# installed, so it never runs.
find_program(CMAKE_INSTALL_NAME_TOOL true REQUIRED)
