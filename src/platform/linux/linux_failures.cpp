#include "platform/linux/linux_failures.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace vorlenka::platform {

namespace {

Failure::Number number_from_errno(int error, Operation operation) {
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

}  // namespace

Failure failure_from_errno(int error, Operation operation) {
  return {number_from_errno(error, operation), static_cast<std::uint32_t>(error)};
}

std::string errno_text(std::uint32_t error) {
  std::array<char, 256> buffer{};
  // The GNU strerror_r, which gives its text, in the buffer or elsewhere.
  return ::strerror_r(static_cast<int>(error), buffer.data(), buffer.size());
}

}  // namespace vorlenka::platform
