#include "platform/windows/windows_file_system.hpp"

#include <windows.h>

#include <vector>

#include "platform/shared/windows_paths.hpp"
#include "platform/windows/windows_failures.hpp"
#include "platform/windows/windows_new_file.hpp"
#include "platform/windows/windows_open_file.hpp"
#include "platform/windows/windows_text.hpp"

namespace vorlenka::platform {

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens path for its attributes only, which no share mode of another handle refuses.
Handle open_for_attributes(const std::wstring& full, DWORD flags) {
  return Handle{CreateFileW(full.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr)};
}

bool is_missing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The folder that holds a full path's last part must be a folder, as each
// folder on the way is on other systems: a missing one, or a file in its
// place, is "Path not found".
Failure check_directory(const std::wstring& directory) {
  const DWORD attributes = GetFileAttributesW(directory.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return is_missing(error) || error == ERROR_DIRECTORY || error == ERROR_INVALID_NAME
               ? Failure::path_not_found
               : failure_from_win32(error, Operation::look_up);
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Failure::none : Failure::path_not_found;
}

// Whether the handle holds a link itself, not what it leads to; unknown counts as a link.
bool opens_as_link(HANDLE file) {
  FILE_BASIC_INFO basics{};
  return GetFileInformationByHandleEx(file, FileBasicInfo, &basics, sizeof basics) == FALSE ||
         (basics.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

Failure final_path_of(HANDLE file, std::wstring& path) {
  const DWORD needed = GetFinalPathNameByHandleW(file, nullptr, 0, FILE_NAME_NORMALIZED);
  if (needed == 0) {
    return Failure::path_file_access_error;
  }
  std::vector<wchar_t> buffer(needed + 1);
  const DWORD length = GetFinalPathNameByHandleW(
      file, buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
  if (length == 0 || length >= buffer.size()) {
    return Failure::path_file_access_error;
  }
  path = without_long_prefix(std::wstring(buffer.data(), length));
  return Failure::none;
}

// What GetFullPathNameW makes of a name.
Failure system_full_path_name(const std::wstring& name, std::wstring& full) {
  const DWORD needed = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (needed == 0) {
    return failure_from_win32(GetLastError(), Operation::look_up);
  }
  std::vector<wchar_t> buffer(needed);
  const DWORD length = GetFullPathNameW(name.c_str(), needed, buffer.data(), nullptr);
  if (length == 0 || length >= needed) {
    return failure_from_win32(GetLastError(), Operation::look_up);
  }
  full.assign(buffer.data(), length);
  return Failure::none;
}

}  // namespace

Failure full_path_of(const std::string& path, std::wstring& full) {
  std::wstring wide;
  if (path.empty() || !wide_of(path, wide)) {
    return Failure::bad_file_name;
  }
  return full_path_for_services(wide, system_full_path_name, full);
}

bool is_device_path(const std::wstring& full) {
  return full.starts_with(L"\\\\.\\");
}

Failure WindowsFileSystem::resolve(std::string_view typed_name, std::string& path) {
  std::wstring full;
  if (const Failure failure = full_path_of(std::string{typed_name}, full);
      failure != Failure::none) {
    return failure;
  }
  if (!is_device_path(full)) {
    if (const Failure failure = check_directory(directory_prefix_of(full));
        failure != Failure::none) {
      return failure;
    }
  }
  path = typed_name;
  return Failure::none;
}

Failure windows_final_target(const std::string& path, std::string& target) {
  target = path;
  std::wstring full;
  if (const Failure failure = full_path_of(path, full); failure != Failure::none) {
    return failure;
  }
  if (is_device_path(full)) {
    return Failure::none;
  }
  const Handle followed = open_for_attributes(full, 0);
  if (!followed.valid()) {
    // No file yet; but a link that leads to no file still opens as itself. A plain
    // file that opens now was made meanwhile, by another run, say: no link.
    const Handle itself = open_for_attributes(full, FILE_FLAG_OPEN_REPARSE_POINT);
    return itself.valid() && opens_as_link(itself.get()) ? Failure::path_file_access_error
                                                         : Failure::none;
  }
  std::wstring final_path;
  const std::wstring typed = without_long_prefix(full);
  if (final_path_of(followed.get(), final_path) != Failure::none ||
      CompareStringOrdinal(final_path.c_str(), -1, typed.c_str(), -1, TRUE) == CSTR_EQUAL) {
    return Failure::none;  // no link on the way: the name stays as typed
  }
  target = utf8_of(final_path);
  return Failure::none;
}

Failure WindowsFileSystem::facts(const std::string& path, FileFacts& facts) {
  facts = FileFacts{};
  std::wstring full;
  if (const Failure failure = full_path_of(path, full); failure != Failure::none) {
    return failure;
  }
  if (is_device_path(full)) {
    facts.exists = true;  // and not regular: devices are never opened
    return Failure::none;
  }
  const Handle file = open_for_attributes(full, 0);
  if (!file.valid()) {
    const DWORD error = GetLastError();
    return is_missing(error) ? Failure::none : failure_from_win32(error, Operation::look_up);
  }
  return facts_of_handle(file.get(), facts);
}

Failure WindowsFileSystem::open(const std::string& path, Access access, Lock lock,
                                std::unique_ptr<OpenFile>& file) {
  std::unique_ptr<WindowsOpenFile> opened;
  const Failure failure = open_windows_file(path, access, lock, opened);
  file = std::move(opened);
  return failure;
}

Failure open_windows_file(const std::string& path, Access access, Lock lock,
                          std::unique_ptr<WindowsOpenFile>& file) {
  std::wstring full;
  if (const Failure failure = full_path_of(path, full); failure != Failure::none) {
    return failure;
  }
  if (is_device_path(full)) {
    return Failure::path_file_access_error;
  }
  // A file opened for writing only still tells its attributes, for the new file to keep.
  const DWORD desired =
      access == Access::write_only ? GENERIC_WRITE | FILE_READ_ATTRIBUTES : GENERIC_READ;
  const DWORD share = lock == Lock::shared ? FILE_SHARE_READ : 0;
  Handle handle{CreateFileW(full.c_str(), desired, share, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (!handle.valid()) {
    return failure_from_win32(GetLastError(), Operation::open);
  }
  FileFacts opened;
  if (const Failure failure = facts_of_handle(handle.get(), opened); failure != Failure::none) {
    return failure;
  }
  // An administrator may open a read-only file for writing; it stays read-only all the same.
  if (!opened.regular || (access != Access::read_only && !opened.writable)) {
    return Failure::path_file_access_error;
  }
  // Recorded now, under the lock, for a new file that is to replace this one.
  FileStamp stamp;
  if (const Failure failure = stamp_of_handle(handle.get(), stamp); failure != Failure::none) {
    return failure;
  }
  file = std::make_unique<WindowsOpenFile>(std::move(handle), stamp);
  return Failure::none;
}

Failure WindowsFileSystem::begin_replacement(const ReplacementRequest& request,
                                             std::unique_ptr<Replacement>& replacement) {
  return WindowsReplacement::begin(*this, request, replacement);
}

}  // namespace vorlenka::platform
