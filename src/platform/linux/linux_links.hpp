#pragma once

#include <string>

#include "common/failure.hpp"
#include "platform/linux/linux_descriptor.hpp"

namespace vorlenka::platform {

// Where a path ends once the symbolic links of its last part are followed:
// the directory that holds the file (open, for calls relative to it), its
// path as the links spell it, and the file's name there.
struct FollowedPath {
  Descriptor directory;
  std::string directory_path;
  std::string name;
};

// Follows the links of path's last part by their own text, each relative to
// the directory that holds the link, as the kernel follows them (at most 40,
// and under its rules for links in shared directories, fs.protected_symlinks);
// no path is ever read back from a descriptor. Ends at path itself when its
// last part is no link, or names nothing yet. A link the kernel would not
// follow, that loops, or that leads nowhere is "Path/File access error"; a
// missing directory of path itself is "Path not found". The directory is
// opened for reading where the user may, so that it can be flushed to the
// disk, otherwise as a path.
Failure follow_links(const std::string& path, FollowedPath& followed);

}  // namespace vorlenka::platform
