#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "common/failure.hpp"

namespace vorlenka::platform {

// Gives the file to the access of the file from: its owner and group where
// this user may set them, its ACL and other extended attributes and no
// others, and its mode bits. Owner, group, ACL and mode are changed only
// where, as this file system shows them, the two files differ: a view that
// makes them up (bindfs -p, -u) never has them written onto the file
// beneath. The set-user-ID bit goes with an owner that cannot be kept; a
// group that cannot be kept takes the set-group-ID bit and the group's
// rights with it: the group bits, and the group entries and mask of the ACL. What this user may
// not set, or the file system keeps or allows no such thing of, is left out,
// so that to keeps the narrower access it has; every other error fails.
Failure copy_access(int from, int to);

// Whether a file gives anyone a right that another lacks: a file system may
// keep a wider mode than the one asked for, and refuse to narrow it.
Failure no_wider_than(int file, const struct stat& other);

// Gives the file what any new file in directory (at directory_path) gets:
// mode 0666 less the umask, or, under a default ACL of the directory, that
// ACL as its own, as far as the mode 0666 allows (the umask does not apply
// then).
Failure give_new_file_access(int directory, const std::string& directory_path, int to,
                             mode_t umask);

}  // namespace vorlenka::platform
