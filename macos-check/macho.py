#!/usr/bin/env python3
"""Checks a built macOS program from its Mach-O header and load commands
(there is no otool here):

    macho.py FILE MINIMUM-MACOS DYLIB...

FILE must be a thin 64-bit x86-64 executable whose minimum macOS is
MINIMUM-MACOS and whose dynamic libraries are exactly the DYLIB install
names. Prints one line on success; exits 1 with the reasons otherwise."""

import struct
import sys

MH_MAGIC_64 = 0xFEEDFACF
CPU_TYPE_X86_64 = 0x01000007
MH_EXECUTE = 2
LC_REQ_DYLD = 0x80000000
DYLIB_COMMANDS = {
    0x0C: "",  # LC_LOAD_DYLIB
    0x18 | LC_REQ_DYLD: "weak ",  # LC_LOAD_WEAK_DYLIB
    0x1F | LC_REQ_DYLD: "re-exported ",  # LC_REEXPORT_DYLIB
    0x20: "lazy ",  # LC_LAZY_LOAD_DYLIB
    0x23 | LC_REQ_DYLD: "upward ",  # LC_LOAD_UPWARD_DYLIB
}
LC_VERSION_MIN_MACOSX = 0x24
LC_BUILD_VERSION = 0x32
PLATFORM_MACOS = 1


def version(packed):
    # xxxx.yy.zz in nibbles; the patch level only when it is set.
    text = f"{packed >> 16}.{(packed >> 8) & 0xFF}"
    return text + (f".{packed & 0xFF}" if packed & 0xFF else "")


def read(data):
    """The problems found, the minimum macOS and the dylibs of a Mach-O
    image; ValueError when it is none that can be read."""
    problems = []
    if len(data) < 32:
        raise ValueError("too short for a Mach-O file")
    magic, cpu, _, filetype, ncmds, sizeofcmds, _, _ = struct.unpack_from("<IiiIIIII", data, 0)
    if magic != MH_MAGIC_64:
        raise ValueError(f"not a thin 64-bit little-endian Mach-O file (magic {magic:#x})")
    if cpu != CPU_TYPE_X86_64:
        problems.append(f"CPU type {cpu:#x}, not x86-64")
    if filetype != MH_EXECUTE:
        problems.append(f"file type {filetype}, not an executable")
    if 32 + sizeofcmds > len(data):
        raise ValueError("load commands run past the end of the file")

    minimum, dylibs = None, []
    offset = 32
    for _ in range(ncmds):
        cmd, size = struct.unpack_from("<II", data, offset)
        if size < 8 or offset + size > 32 + sizeofcmds:
            raise ValueError("a load command runs past the others")
        if cmd in DYLIB_COMMANDS:
            (name,) = struct.unpack_from("<I", data, offset + 8)
            dylibs.append(DYLIB_COMMANDS[cmd] + data[offset + name : offset + size].split(b"\0")[0].decode())
        elif cmd == LC_BUILD_VERSION:
            platform, minos = struct.unpack_from("<II", data, offset + 8)
            if platform != PLATFORM_MACOS:
                problems.append(f"built for platform {platform}, not macOS")
            minimum = version(minos)
        elif cmd == LC_VERSION_MIN_MACOSX:
            (minos,) = struct.unpack_from("<I", data, offset + 8)
            minimum = version(minos)
        offset += size
    return problems, minimum, dylibs


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    path, wanted_minimum, wanted_dylibs = argv[0], argv[1], argv[2:]
    with open(path, "rb") as f:
        try:
            problems, minimum, dylibs = read(f.read())
        except ValueError as error:
            sys.exit(f"{path}: {error}")
    if minimum != wanted_minimum:
        problems.append(f"minimum macOS {minimum}, not {wanted_minimum}")
    for name in sorted(set(dylibs) - set(wanted_dylibs)):
        problems.append(f"links {name}, which it should not")
    for name in sorted(set(wanted_dylibs) - set(dylibs)):
        problems.append(f"does not link {name}")
    if len(set(dylibs)) != len(dylibs):
        problems.append("names a dylib twice")
    if problems:
        for problem in problems:
            print(f"{path}: {problem}", file=sys.stderr)
        sys.exit(1)
    libraries = ", ".join(name.rsplit("/", 1)[-1] for name in dylibs)
    print(f"{path}: Mach-O 64-bit x86-64 executable, minimum macOS {minimum}; links {libraries}")


if __name__ == "__main__":
    main(sys.argv[1:])
