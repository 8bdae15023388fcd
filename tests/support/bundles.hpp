// Real bundles for tests: keys, bundle directories and their seals.
//
//   scratch::Dir dir;
//   const auto key = bundles::makeKey(dir / "maker.pem");
//   bundles::makeSealed(dir / "QUILLMERE.app", key, {.version = "2.0"});
//
// A bundle written here holds:
//   Contents/Info.plist                         from `Info`
//   Contents/MacOS/<executable>                 the main executable, a shell script (0755)
//   Contents/Frameworks/Engine.framework/Versions/A/Engine   nested code (0755)
//   Contents/Frameworks/Engine.framework/Engine -> Versions/A/Engine   (a link)
//   Contents/Resources/game.pck                 content (0644)
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace bundles {

inline constexpr char identifier[] = "com.quillmere.game";

// A new Ed25519 private key, written as PEM to `path`; gives `path`.
std::string makeKey(const std::string& path);

// What goes into Contents/Info.plist. A key whose value is empty (nullopt) is
// left out, so `{.version = std::nullopt}` writes no version at all. Sealing
// needs the identifier; for an empty or unreadable Info.plist, seal first and
// then overwrite the file (which breaks the seal), or use the fake platform.
struct Info {
    std::optional<std::string> identifier = bundles::identifier;  // CFBundleIdentifier
    std::optional<std::string> version = "1.0";                   // CFBundleShortVersionString
    // When set, the version is stored as this integer instead of as text.
    std::optional<std::uint64_t> versionNumber = std::nullopt;
    std::optional<std::string> executable = "QUILLMERE";  // CFBundleExecutable
    bool binary = false;                                  // binary plist instead of XML
    // The main executable's content; see recordingScript.
    std::string script = "#!/bin/sh\nexit 0\n";
};

// A main executable that writes its arguments, one per line, to `file`
// (written whole at once, so a reader never sees half of it), then exits 0.
std::string recordingScript(const std::string& file);

// Writes (or rewrites) BUNDLE/Contents/Info.plist from `info`.
void writeInfoPlist(const std::string& bundle, const Info& info);

// Writes a whole bundle directory at `bundle` (which must not exist yet).
void writeBundle(const std::string& bundle, const Info& info = {});

// Seals `bundle` with the key file `key` by running the built quillmere-seal;
// throws std::runtime_error with the tool's message when it fails.
void seal(const std::string& bundle, const std::string& key);

// writeBundle, then seal.
void makeSealed(const std::string& bundle, const std::string& key, const Info& info = {});

// Writes BUNDLE/Contents/_Seal/Manifest as `manifest`, whatever it holds, and
// a valid signature of it made with the key file `key`: a seal the signing
// tool would never make, for checking what verification does with one.
void writeSeal(const std::string& bundle, const std::string& key, const std::string& manifest);

}  // namespace bundles
