#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

namespace vorlenka {

// A failure of the fatal report, and the system's error number it came from
// (errno on Linux, the Win32 error on Windows; 0 when no system call failed).
// Two failures are the same failure whatever their error numbers.
class Failure {
 public:
  // The failure numbers. Any number from 1 to 255 may be raised; those
  // without a row of their own show "Unprintable error".
  enum class Number : std::uint8_t {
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
  using enum Number;

  constexpr Failure() = default;
  // Implicit: `return Failure::disk_full;` names a failure no system call gave.
  constexpr Failure(Number number) : number_(number) {}
  constexpr explicit Failure(int number) : number_(static_cast<Number>(number)) {}
  constexpr Failure(Number number, std::uint32_t system_error)
      : number_(number), system_error_(system_error) {}

  constexpr Number number() const { return number_; }
  constexpr std::uint32_t system_error() const { return system_error_; }

  friend constexpr bool operator==(Failure a, Failure b) { return a.number_ == b.number_; }

 private:
  Number number_ = Number::none;
  std::uint32_t system_error_ = 0;
};

// The one line of text the fatal report shows for a failure.
std::string_view failure_text(Failure failure);

// Exit statuses: a normal end (warnings or the usage text included), an end
// by an "Error - " message, and an end by the fatal report.
enum class ExitStatus : int { normal = 0, error = 1, failure = 2 };

// How a step left the run: going on, or ended, either by the run's own
// decision (an exit status) or by a failure that the fatal report names.
// Every step that can end the run gives one, and its caller hands an ending
// on at once, so that the run ends exactly once and goes no further.
class [[nodiscard]] Stop {
 public:
  constexpr Stop() = default;  // the run goes on

  // True when the run ends here.
  constexpr explicit operator bool() const { return kind_ != Kind::goes_on; }
  constexpr bool failed() const { return kind_ == Kind::failed; }
  constexpr ExitStatus status() const { return status_; }
  constexpr Failure failure() const { return failure_; }
  constexpr const std::source_location& where() const { return where_; }
  // What the failure concerns, as the user typed it: the name of the file
  // whose operation failed, or the word that could not be read. Empty when it
  // concerns nothing of the user's, as a memory that ran out.
  const std::string& subject() const { return subject_; }

  // A failure that names no subject yet takes this one: the innermost step
  // that knows what it worked on names it.
  Stop about(std::string_view subject) && {
    if (failed() && subject_.empty()) {
      subject_ = subject;
    }
    return std::move(*this);
  }

  static constexpr Stop ended(ExitStatus status) { return Stop(Kind::ended, status); }
  static constexpr Stop failed(Failure failure, std::source_location where) {
    Stop stop(Kind::failed, ExitStatus::failure);
    stop.failure_ = failure;
    stop.where_ = where;
    return stop;
  }

 private:
  enum class Kind : std::uint8_t { goes_on, ended, failed };
  constexpr Stop(Kind kind, ExitStatus status) : kind_(kind), status_(status) {}

  Kind kind_ = Kind::goes_on;
  ExitStatus status_ = ExitStatus::normal;
  Failure failure_ = Failure::none;
  std::source_location where_;
  std::string subject_;
};

// The run ends with the exit status; files still open are closed as their
// owners go out of scope on the way back to the driver.
constexpr Stop end_run(ExitStatus status) {
  return Stop::ended(status);
}

// The run ends with the fatal report of the failure, naming the place of the call.
constexpr Stop raise_failure(Failure failure,
                             std::source_location where = std::source_location::current()) {
  return Stop::failed(failure, where);
}

// For results of the file services and conversions: the fatal report of the
// failure, or nothing when there is none.
constexpr Stop check(Failure failure,
                     std::source_location where = std::source_location::current()) {
  return failure == Failure::none ? Stop() : raise_failure(failure, where);
}

}  // namespace vorlenka

// Hands a step's ending on at once: VORLENKA_TRY(step) returns the step's Stop
// from the calling function when the run ends there, and goes on otherwise.
#define VORLENKA_TRY(step)                       \
  do {                                           \
    if (const ::vorlenka::Stop stop_ = (step)) { \
      return stop_;                              \
    }                                            \
  } while (false)
