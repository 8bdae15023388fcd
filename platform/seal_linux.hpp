// The signed seal of a bundle directory, the Linux stand-in for a code
// signature. It lives in BUNDLE/Contents/_Seal/: "Manifest", a text that lists
// every item below the bundle with its type, permission bits and SHA-256,
// together with the bundle identifier and the signer's Ed25519 public key;
// and "Signature", the raw 64-byte Ed25519 signature over the manifest.
#pragma once

#include <optional>
#include <string>

namespace platform::seal {

struct Identity {
    std::string identifier;  // CFBundleIdentifier when the bundle was sealed
    std::string key;         // the signer's raw Ed25519 public key, lower-case hex

    friend bool operator==(const Identity&, const Identity&) = default;
};

// Seals the bundle at `bundle` with the Ed25519 private key in the PEM file
// `privateKeyPem`, replacing any seal it had. Throws platform::Error.
void sealBundle(const std::string& bundle, const std::string& privateKeyPem);

// The seal's identity when its signature over the manifest verifies; none
// otherwise, with why in `reason` when given. The items are not looked at.
std::optional<Identity> readSeal(const std::string& bundle, std::string* reason = nullptr);

// The seal's identity when its signature verifies and every item below the
// bundle is listed and matches the manifest, with nothing unlisted and
// nothing missing; none otherwise, with why in `reason` when given.
std::optional<Identity> verifyBundle(const std::string& bundle, std::string* reason = nullptr);

// A directory holding a "Contents" directory (not a link to one).
bool isBundleDirectory(const std::string& path);

}  // namespace platform::seal
