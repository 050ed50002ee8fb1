/*
 * Turns a failure's number into the fixed English wording used by the fatal report and by its
 * quiet one-line form; the system's own error number plays no part here.
 */
#include "common/failure.hpp"

namespace vorlenka {

// The switch looks at number() alone, so two failures that compare equal give the same text. The
// views returned point at string literals and stay valid for the whole run.
std::string_view failure_text(Failure failure) {
  switch (failure.number()) {
    case Failure::overflow:
      return "Overflow";
    case Failure::out_of_memory:
      return "Out of memory";
    case Failure::type_mismatch:
      return "Type mismatch";
    case Failure::out_of_string_space:
      return "Out of string space";
    case Failure::device_timeout:
      return "Device timeout";
    case Failure::device_fault:
      return "Device fault";
    case Failure::out_of_paper:
      return "Out of paper";
    case Failure::file_not_found:
      return "File not found";
    case Failure::file_already_open:
      return "File already open";
    case Failure::device_io_error:
      return "Device I/O error";
    case Failure::disk_full:
      return "Disk full";
    case Failure::bad_record_number:
      return "Bad record number";
    case Failure::bad_file_name:
      return "Bad file name";
    case Failure::too_many_files:
      return "Too many files";
    case Failure::device_unavailable:
      return "Device unavailable";
    case Failure::permission_denied:
      return "Permission denied";
    case Failure::disk_not_ready:
      return "Disk not ready";
    case Failure::disk_media_error:
      return "Disk-media error";
    case Failure::path_file_access_error:
      return "Path/File access error";
    case Failure::path_not_found:
      return "Path not found";
    // Failure(int) can hold a number without an enumerator, such as 200, and it ends here, as do
    // unprintable_error and none.
    default:
      return "Unprintable error";
  }
}

}  // namespace vorlenka
