/*
 * Translates Win32 error codes into the program's failure numbers and into readable text. A code
 * is looked up first among the device failures, whose answer holds for every operation; only if
 * that finds nothing does the kind of operation help to choose the number. The resulting Failure
 * carries the original code beside the number.
 */
#include "platform/windows/windows_failures.hpp"

#include <windows.h>

#include <array>

#include "platform/windows/windows_text.hpp"

namespace vorlenka::platform {

namespace {

// Not every winerror.h defines it.
constexpr std::uint32_t error_disk_quota_exceeded = 1295;

// The device-level failures, which end the run as the device table says.
Failure::Number device_failure(std::uint32_t error) {
  switch (error) {
    case ERROR_WRITE_PROTECT:
      return Failure::permission_denied;
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
      return Failure::device_unavailable;
    case ERROR_OUT_OF_PAPER:
      return Failure::out_of_paper;
    case ERROR_WRITE_FAULT:
      return Failure::device_fault;
    case ERROR_NOT_READY:
      return Failure::disk_not_ready;
    case ERROR_NOT_DOS_DISK:
    case ERROR_UNRECOGNIZED_MEDIA:
      return Failure::disk_media_error;
    case ERROR_SEM_TIMEOUT:
      return Failure::device_timeout;
    case ERROR_BAD_COMMAND:
    case ERROR_CRC:
    case ERROR_BAD_LENGTH:
    case ERROR_SEEK:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_READ_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
      return Failure::device_io_error;
    default:
      // Here none means that the code is no device failure, not that the call succeeded;
      // number_from_win32 then goes on to its own table.
      return Failure::none;
  }
}

Failure::Number number_from_win32(std::uint32_t error, Operation operation) {
  if (const Failure::Number number = device_failure(error); number != Failure::none) {
    return number;
  }
  // A rename counts in both groups: it needs an existing file and makes a directory entry.
  const bool on_existing_file = operation == Operation::open || operation == Operation::rename;
  const bool makes_entry = operation == Operation::create || operation == Operation::rename;
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      // The same code gives file_not_found for an open but path_not_found for a create, where the
      // file itself is not expected to exist.
      return on_existing_file ? Failure::file_not_found : Failure::path_not_found;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_DIRECTORY:
      return Failure::path_not_found;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return Failure::bad_file_name;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return Failure::permission_denied;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
    case error_disk_quota_exceeded:
      // No room while making an entry is too_many_files; during a write it is disk_full.
      return makes_entry ? Failure::too_many_files : Failure::disk_full;
    case ERROR_CANNOT_MAKE:
      return Failure::too_many_files;
    case ERROR_NEGATIVE_SEEK:
    case ERROR_SEEK_ON_DEVICE:
      return Failure::bad_record_number;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return Failure::out_of_memory;
    default:
      return Failure::path_file_access_error;
  }
}

}  // namespace

// Call it only after a system call has failed: unlisted codes, 0 among them, become
// path_file_access_error, so the number is never none.
Failure failure_from_win32(std::uint32_t error, Operation operation) {
  return {number_from_win32(error, operation), error};
}

std::string win32_error_text(std::uint32_t error) {
  std::array<wchar_t, 512> buffer{};
  // No arguments are passed for placeholders such as %1, so the flag to ignore inserts leaves them
  // in the text as they are. On failure the length is 0 and the text below is empty.
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                       0, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr);
  std::wstring_view text(buffer.data(), length);
  // System messages usually end in a full stop and a line break: "Access is denied." with CR LF
  // becomes "Access is denied". The empty test comes first because back() needs at least one
  // character.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                           text.back() == L'.')) {
    text.remove_suffix(1);
  }
  return utf8_of(text);
}

}  // namespace vorlenka::platform
