#pragma once

#include <string>

#include "common/failure.hpp"

namespace vorlenka::platform {

// The path of the file that path leads to, as the kernel follows its links
// (under its rules for links in shared directories, fs.protected_symlinks):
// path itself when its last part is no link, or names nothing yet. A link the
// kernel will not follow, or that leads nowhere, is "Path/File access error".
// No link is read here: the kernel opens the file and names where it is.
Failure kernel_final_target(const std::string& path, std::string& target);

}  // namespace vorlenka::platform
