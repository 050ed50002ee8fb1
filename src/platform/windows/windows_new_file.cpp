#include "platform/windows/windows_new_file.hpp"

#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/shared/temporary_names.hpp"
#include "platform/shared/windows_paths.hpp"
#include "platform/windows/windows_failures.hpp"
#include "platform/windows/windows_file_system.hpp"

namespace vorlenka::platform {

namespace {

constexpr int temporary_attempts = 100;
// The attributes a replacement takes over from the file it replaces.
constexpr DWORD kept_attributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// "~vlk", four letters and ".tmp": an 8.3 name, so that it never makes a path
// much longer than the output's.
constexpr TemporaryPattern pattern{"~vlk", "abcdefghijklmnopqrstuvwxyz0123456789", 4, ".tmp"};

std::wstring temporary_wide_name() {
  const std::string name = platform::temporary_name(pattern);
  return {name.begin(), name.end()};  // ASCII alone
}

// Makes a file of a fresh temporary name in directory, path receiving its
// name: ERROR_SUCCESS, or the error that refused it.
DWORD create_temporary(const std::wstring& directory, std::wstring& path, Handle& file) {
  for (int attempt = 0; attempt < temporary_attempts; ++attempt) {
    // In the long form, like the directory: a name longer than the output's stays usable.
    path = directory + temporary_wide_name();
    HANDLE made = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD error = made == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    file = Handle{made};
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      return error;
    }
  }
  return ERROR_FILE_EXISTS;
}

// Marks the file to be removed when its last handle closes, or takes the mark back.
bool mark_for_deletion(HANDLE file, bool deletion) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = deletion ? TRUE : FALSE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) !=
         0;
}

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens path for what access asks beyond its attributes, sharing everything.
Handle open_to_look(const std::wstring& path, DWORD access) {
  return Handle{CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | access, share_all, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
}

// The name must still lead to the file that was locked, unchanged: another
// program may have put a file there, or changed the old one's write time,
// since. The look is closed again before the name is taken: Windows replaces
// no name whose file is open.
Failure check_still_locked_file(const std::wstring& target, const FileStamp& locked) {
  const Handle named = open_to_look(target, 0);
  if (!named.valid()) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? Failure::permission_denied
                                         : failure_from_win32(error, Operation::look_up);
  }
  FileStamp now;
  if (const Failure failure = stamp_of_handle(named.get(), now); failure != Failure::none) {
    return failure;
  }
  return now == locked ? Failure::none : Failure::permission_denied;
}

// A rename over the target is refused while another program holds the target
// open or looks at it (another run, say, that locked it the moment this one
// let it go): a lock conflict. A target that is a folder, read-only, or that
// this user may not remove refuses it too, and that is no conflict.
bool target_in_use(const std::wstring& target) {
  const Handle probe = open_to_look(target, DELETE);
  if (!probe.valid()) {
    return GetLastError() == ERROR_SHARING_VIOLATION;
  }
  FileFacts facts;
  return facts_of_handle(probe.get(), facts) == Failure::none && facts.regular && facts.writable;
}

bool rename_by_handle(HANDLE file, const std::wstring& target, bool replace) {
  const std::size_t name_bytes = target.size() * sizeof(wchar_t);
  std::vector<std::uint8_t> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = replace ? TRUE : FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(rename->FileName, target.data(), name_bytes);
  return SetFileInformationByHandle(file, FileRenameInfo, rename,
                                    static_cast<DWORD>(buffer.size())) != 0;
}

}  // namespace

std::uint64_t temporary_name_seed() {
  LARGE_INTEGER now{};
  (void)QueryPerformanceCounter(&now);
  return static_cast<std::uint64_t>(now.QuadPart) ^ (std::uint64_t{GetCurrentProcessId()} << 32U);
}

WindowsNewFile::WindowsNewFile(std::unique_ptr<DeferredInterrupts> interrupts, std::wstring target,
                               std::wstring temporary_path, WindowsOpenFile file)
    : interrupts_(std::move(interrupts)),
      target_(std::move(target)),
      temporary_path_(std::move(temporary_path)),
      file_(std::move(file)) {}

WindowsNewFile::~WindowsNewFile() {
  if (!published_) {
    (void)mark_for_deletion(file_.handle(), true);
    file_.close();
    (void)DeleteFileW(temporary_path_.c_str());  // in case the mark did not hold
  }
}

Failure WindowsNewFile::create(const std::string& path, std::unique_ptr<NewFile>& file) {
  // Held back from before the file exists, so that Ctrl-C cannot leave it behind.
  auto interrupts = std::make_unique<DeferredInterrupts>();
  std::wstring target;
  if (const Failure failure = full_path_of(path, target); failure != Failure::none) {
    return failure;
  }
  std::wstring temporary;
  Handle handle;
  if (const DWORD error = create_temporary(directory_prefix_of(target), temporary, handle);
      error != ERROR_SUCCESS) {
    return failure_from_win32(error, Operation::create);
  }
  // Should the mark not take, the destructor still removes the file by name.
  (void)mark_for_deletion(handle.get(), true);
  file.reset(new WindowsNewFile(std::move(interrupts), std::move(target), std::move(temporary),
                                WindowsOpenFile(std::move(handle))));
  return Failure::none;
}

Failure WindowsNewFile::take_metadata_of(OpenFile& old) {
  const std::optional<NativeHandle> old_handle = old.native_handle();
  if (!old_handle) {
    return Failure::path_file_access_error;
  }
  FILE_BASIC_INFO old_basics{};
  FILE_BASIC_INFO basics{};
  if (GetFileInformationByHandleEx(*old_handle, FileBasicInfo, &old_basics, sizeof old_basics) ==
          FALSE ||
      GetFileInformationByHandleEx(file_.handle(), FileBasicInfo, &basics, sizeof basics) ==
          FALSE) {
    return failure_from_win32(GetLastError(), Operation::read);
  }
  const DWORD kept = old_basics.FileAttributes & kept_attributes;
  basics.FileAttributes = kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL;
  // Times of zero are left as they are.
  basics.CreationTime.QuadPart = 0;
  basics.LastAccessTime.QuadPart = 0;
  basics.LastWriteTime.QuadPart = 0;
  basics.ChangeTime.QuadPart = 0;
  (void)SetFileInformationByHandle(file_.handle(), FileBasicInfo, &basics, sizeof basics);
  return Failure::none;
}

Failure WindowsNewFile::publish(Placement placement, std::unique_ptr<OpenFile> old) {
  old_ = std::move(old);
  std::optional<FileStamp> locked;
  if (old_ != nullptr) {
    const auto* opened = dynamic_cast<const WindowsOpenFile*>(old_.get());
    if (opened == nullptr || !opened->stamp_when_opened()) {
      return Failure::path_file_access_error;  // not opened and locked by these file services
    }
    locked = opened->stamp_when_opened();
  }
  if (FlushFileBuffers(file_.handle()) == FALSE) {
    return failure_from_win32(GetLastError(), Operation::write);
  }
  if (!mark_for_deletion(file_.handle(), false)) {
    return failure_from_win32(GetLastError(), Operation::rename);
  }
  old_.reset();
  Failure failure = locked ? check_still_locked_file(target_, *locked) : Failure::none;
  if (failure == Failure::none) {
    failure = rename_over_target(placement);
  }
  if (failure != Failure::none) {
    (void)mark_for_deletion(file_.handle(), true);
    return failure;
  }
  published_ = true;
  return Failure::none;
}

Failure WindowsNewFile::rename_over_target(Placement placement) {
  if (rename_by_handle(file_.handle(), target_, placement == Placement::replace)) {
    return Failure::none;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
    return Failure::permission_denied;  // the name was taken meanwhile
  }
  if (error == ERROR_ACCESS_DENIED && target_in_use(target_)) {
    return Failure::permission_denied;
  }
  return failure_from_win32(error, Operation::rename);
}

}  // namespace vorlenka::platform
