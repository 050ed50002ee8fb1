/*
 * Turns an errno value into the failure to report, with the operation deciding where one value can
 * mean several things; values not listed become a path/file access error.
 */
#include "platform/linux/linux_failures.hpp"

#include <cerrno>

namespace vorlenka::platform {

Failure failure_from_errno(int error, Operation operation) {
  // Only a lock reads these two as a file held elsewhere; from other operations they reach the
  // default.
  if (operation == Operation::lock && (error == EWOULDBLOCK || error == EAGAIN)) {
    return Failure::permission_denied;
  }
  const bool on_existing_file = operation == Operation::open || operation == Operation::rename;
  const bool makes_entry = operation == Operation::create || operation == Operation::rename;
  switch (error) {
    case ENOENT:
      return on_existing_file ? Failure::file_not_found : Failure::path_not_found;
    case ENOTDIR:
      return Failure::path_not_found;
    case ENAMETOOLONG:
      return Failure::bad_file_name;
    case ENOSPC:
    case EDQUOT:
      // ENOSPC from a create or rename gives too_many_files, from other operations disk_full.
      return makes_entry ? Failure::too_many_files : Failure::disk_full;
    case EFBIG:
      return Failure::disk_full;
    case EROFS:
      return Failure::permission_denied;
    case EIO:
      return Failure::device_io_error;
    case ENXIO:
    case ENODEV:
      return Failure::device_unavailable;
    default:
      return Failure::path_file_access_error;
  }
}

}  // namespace vorlenka::platform
