// Update images for tests: squashfs files made from a directory, and what
// stands mounted where.
//
//   scratch::Dir dir;
//   bundles::writeBundle(dir / "content/QUILLMERE.app");
//   images::makeImage(dir / "content", dir / "QUILLMERE.dmg");
//   ...
//   EXPECT_FALSE(images::isMounted(mountPoint));
#pragma once

#include <string>
#include <vector>

namespace images {

// Writes a squashfs image at `imagePath` (replacing any file there) whose
// root holds what `sourceDir` holds; throws std::runtime_error on failure.
void makeImage(const std::string& sourceDir, const std::string& imagePath);

// True when a file system is mounted at `path` (absolute). The path need not be
// reachable: a mount whose daemon has gone still counts.
bool isMounted(const std::string& path);

// The mount points at or below the directory `dir`, as absolute paths.
std::vector<std::string> mountsUnder(const std::string& dir);

// Takes down whatever is mounted at `path`, lazily, and never fails: for test
// teardown, so that a failed test leaves no mount behind.
void unmountAll(const std::string& path);

}  // namespace images
