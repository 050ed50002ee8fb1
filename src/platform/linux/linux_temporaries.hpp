#pragma once

#include <string>

#include "common/failure.hpp"
#include "platform/linux/linux_descriptor.hpp"

namespace vorlenka::platform {

// The named temporaries of file systems without unnamed files: ".vlk" and
// six letters, short and hidden from a plain ls, made beside the output.

// A fresh name of the pattern.
std::string temporary_name();

// Makes a temporary file in directory, mode 0600, and locks it; name receives
// its name.
Failure create_temporary(int directory, std::string& name, Descriptor& file);

// Removes the temporaries that killed runs left in directory, but for own:
// names of the pattern, plain files of this user's with at most two links,
// untouched (not written) for an hour, with no live run holding their lock.
void remove_stale_temporaries(int directory, const std::string& own);

// Whether name in directory is the file open as fd, and no link.
bool name_leads_to(int directory, const char* name, int fd);

}  // namespace vorlenka::platform
