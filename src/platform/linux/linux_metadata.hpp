#pragma once

#include <sys/types.h>

#include "common/failure.hpp"

namespace vorlenka::platform {

// Gives the file to the access of the file from: its owner and group where
// this user may set them, its extended attributes (ACLs among them) and no
// others, and its mode bits, set-id bits dropped with an owner that cannot be
// kept. What this user may not set, or the file system keeps no such thing
// of, is left out; every other error fails.
Failure copy_access(int from, int to);

// Gives the file what any new file in directory gets: mode 0666 less the
// umask, or, under a default ACL of the directory, that ACL as its own, as
// far as the mode 0666 allows (the umask does not apply then).
Failure give_new_file_access(int directory, int to, mode_t umask);

}  // namespace vorlenka::platform
