#pragma once

#include <cstdint>
#include <source_location>
#include <string_view>

namespace vorlenka {

// The failure numbers of the fatal report. Any number from 1 to 255 may be
// raised; those without a row of their own show "Unprintable error".
enum class Failure : std::uint8_t {
  none = 0,
  overflow = 6,
  out_of_memory = 7,
  type_mismatch = 13,
  out_of_string_space = 14,
  device_timeout = 24,
  device_fault = 25,
  out_of_paper = 27,
  file_not_found = 53,
  file_already_open = 55,
  device_io_error = 57,
  disk_full = 61,
  bad_record_number = 63,
  bad_file_name = 64,
  too_many_files = 67,
  device_unavailable = 68,
  permission_denied = 70,
  disk_not_ready = 71,
  disk_media_error = 72,
  path_file_access_error = 75,
  path_not_found = 76,
  unprintable_error = 255,
};

// The one line of text the fatal report shows for a failure.
std::string_view failure_text(Failure failure);

// Exit statuses: a normal end (warnings or the usage text included), an end
// by an "Error - " message, and an end by the fatal report.
enum class ExitStatus : int { normal = 0, error = 1, failure = 2 };

// Thrown by end_run: unwinding closes every open file on the way out.
struct RunEnded {
  ExitStatus status;
};

// Thrown by raise_failure; the driver turns it into the fatal report.
struct RunFailed {
  Failure failure;
  std::source_location where;
};

[[noreturn]] void end_run(ExitStatus status);
[[noreturn]] void raise_failure(Failure failure,
                                std::source_location where = std::source_location::current());

// Raises the failure unless it is Failure::none; for results of the file services.
inline void check(Failure failure, std::source_location where = std::source_location::current()) {
  if (failure != Failure::none) {
    raise_failure(failure, where);
  }
}

}  // namespace vorlenka
