/*
 * Moves bytes between memory and an open Windows file, and reports what that file is. Each
 * transfer carries its own offset in an OVERLAPPED, so none depends on where an earlier one ended,
 * and long ones are split into several calls. Facts and stamps are taken from a handle, not a
 * name, so they describe the file held even when another file has taken its name since. Windows
 * errors leave here as a Failure, chosen by the kind of operation that met them.
 */
#include "platform/windows/windows_open_file.hpp"

#include <algorithm>

#include "platform/shared/block_copy.hpp"
#include "platform/shared/file_offsets.hpp"
#include "platform/windows/windows_failures.hpp"

namespace vorlenka::platform {

namespace {

// The most that one ReadFile or WriteFile is asked to move.
constexpr std::size_t call_chunk = std::size_t{1} << 30;

// Windows takes the offset as two 32-bit halves: 5 GiB, 0x140000000, becomes Offset 0x40000000 and
// OffsetHigh 1.
OVERLAPPED at_offset(std::int64_t offset) {
  OVERLAPPED position{};
  const auto value = static_cast<std::uint64_t>(offset);
  position.Offset = static_cast<DWORD>(value & 0xFFFFFFFFU);
  position.OffsetHigh = static_cast<DWORD>(value >> 32U);
  return position;
}

// The cap keeps the cast from losing bits where size_t is wider than a DWORD; the callers loop for
// the rest.
DWORD chunk_of(std::size_t left) {
  return static_cast<DWORD>(std::min(left, call_chunk));
}

}  // namespace

Handle& Handle::operator=(Handle&& other) noexcept {
  // Without this test, moving a handle onto itself would close it and lose it.
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
  }
  return *this;
}

void Handle::close() {
  if (valid()) {
    (void)CloseHandle(handle_);  // a failed close has nothing left to report
  }
  // Cleared even when CloseHandle fails, since Windows may give the same value to a later handle.
  handle_ = INVALID_HANDLE_VALUE;
}

Failure facts_of_handle(HANDLE handle, FileFacts& facts) {
  facts = FileFacts{};
  const DWORD type = GetFileType(handle);
  // FILE_TYPE_UNKNOWN can be a genuine answer as well as a failure; only the last error tells them
  // apart.
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
    return failure_from_win32(GetLastError(), Operation::look_up);
  }
  facts.exists = true;
  if (type != FILE_TYPE_DISK) {
    return Failure::none;  // a console, a pipe, a printer or another device
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileInformationByHandle(handle, &information) == FALSE) {
    return failure_from_win32(GetLastError(), Operation::look_up);
  }
  const DWORD attributes = information.dwFileAttributes;
  facts.regular = (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
  facts.writable = (attributes & FILE_ATTRIBUTE_READONLY) == 0;
  facts.device = information.dwVolumeSerialNumber;
  // A file index is unique only within its volume, so it identifies a file only together with the
  // serial number above.
  facts.inode = (std::uint64_t{information.nFileIndexHigh} << 32U) | information.nFileIndexLow;
  return Failure::none;
}

Failure stamp_of_handle(HANDLE handle, FileStamp& stamp) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileInformationByHandle(handle, &information) == FALSE) {
    return failure_from_win32(GetLastError(), Operation::look_up);
  }
  stamp.volume = information.dwVolumeSerialNumber;
  stamp.index = (std::uint64_t{information.nFileIndexHigh} << 32U) | information.nFileIndexLow;
  stamp.size = (std::uint64_t{information.nFileSizeHigh} << 32U) | information.nFileSizeLow;
  stamp.last_write = (std::uint64_t{information.ftLastWriteTime.dwHighDateTime} << 32U) |
                     information.ftLastWriteTime.dwLowDateTime;
  return Failure::none;
}

Failure WindowsOpenFile::size(std::int64_t& bytes) {
  LARGE_INTEGER length{};
  if (GetFileSizeEx(handle(), &length) == FALSE) {
    return failure_from_win32(GetLastError(), Operation::read);
  }
  bytes = length.QuadPart;
  return Failure::none;
}

Failure WindowsOpenFile::identity(FileFacts& facts) {
  return facts_of_handle(handle(), facts);
}

// Reaching the end of the file is success with a short count: 10 bytes asked at offset 95 of a
// 100-byte file give got = 5. After a failure, got still counts the bytes read before it.
Failure WindowsOpenFile::read_at(std::int64_t offset, std::span<std::uint8_t> into,
                                 std::size_t& got) {
  got = 0;
  if (!fits_after(offset, into.size())) {
    return Failure::bad_record_number;
  }
  while (got < into.size()) {
    OVERLAPPED position = at_offset(offset + static_cast<std::int64_t>(got));
    DWORD count = 0;
    if (ReadFile(handle(), into.data() + got, chunk_of(into.size() - got), &count, &position) ==
        FALSE) {
      // With an OVERLAPPED, a read that starts at or past the end fails with this error instead of
      // returning zero bytes.
      if (GetLastError() == ERROR_HANDLE_EOF) {
        break;
      }
      return failure_from_win32(GetLastError(), Operation::read);
    }
    if (count == 0) {
      break;
    }
    got += count;
  }
  return Failure::none;
}

// A failure partway leaves the earlier chunks written; nothing is rolled back.
Failure WindowsOpenFile::write_at(std::int64_t offset, std::span<const std::uint8_t> bytes) {
  if (!fits_after(offset, bytes.size())) {
    return Failure::bad_record_number;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    OVERLAPPED position = at_offset(offset + static_cast<std::int64_t>(done));
    DWORD count = 0;
    if (WriteFile(handle(), bytes.data() + done, chunk_of(bytes.size() - done), &count,
                  &position) == FALSE) {
      return failure_from_win32(GetLastError(), Operation::write);
    }
    // A call that succeeds but moves nothing would otherwise repeat forever.
    if (count == 0) {
      return Failure::disk_full;
    }
    done += count;
  }
  return Failure::none;
}

Failure WindowsOpenFile::copy_from(OpenFile& source, std::int64_t source_offset,
                                   std::int64_t length, std::int64_t offset) {
  if (!copy_fits(source_offset, length, offset)) {
    return Failure::bad_record_number;
  }
  return copy_in_blocks(source, source_offset, length, *this, offset);
}

}  // namespace vorlenka::platform
