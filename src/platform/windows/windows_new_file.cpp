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
constexpr int lock_attempts = 100;
// How often, and how long apart, an output refused for a moment is looked at again.
constexpr int settle_attempts = 50;
constexpr DWORD settle_milliseconds = 1;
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

WindowsReplacement::WindowsReplacement()
    // Held back from before the file exists, so that Ctrl-C cannot leave it behind.
    : interrupts_(std::make_unique<DeferredInterrupts>()) {}

WindowsReplacement::~WindowsReplacement() {
  if (file_ && !published_) {
    (void)mark_for_deletion(file_->handle(), true);
    contents_.reset();
    file_->close();
    (void)DeleteFileW(temporary_path_.c_str());  // in case the mark did not hold
  }
}

Failure WindowsReplacement::begin(WindowsFileSystem& files, const ReplacementRequest& request,
                                  std::unique_ptr<Replacement>& replacement) {
  std::string target;
  if (const Failure failure = windows_final_target(request.path, target);
      failure != Failure::none) {
    return failure;
  }
  std::unique_ptr<WindowsReplacement> made(new WindowsReplacement());
  if (const Failure failure = made->lock_output(files, request, target); failure != Failure::none) {
    return failure;
  }
  if (request.append && made->old_ != nullptr) {
    if (const Failure failure = made->old_->size(made->old_length_); failure != Failure::none) {
      return failure;
    }
  }
  if (made->refusal_ == Failure::none) {
    if (const Failure failure = made->create_new_file(target); failure != Failure::none) {
      return failure;
    }
    made->contents_ =
        std::make_unique<ReplacementContents>(*made->file_, made->old_.get(), made->old_length_);
  }
  replacement = std::move(made);
  return Failure::none;
}

// Another run may replace the output between our look at it and our lock;
// each time, the file the name now reaches is locked instead. While another
// run's rename replaces the file of that name, looking at it or opening it
// is refused as access denied for a moment: it is looked at again a little
// later, so that a run losing that race ends as any loser, with the lock
// conflict, and only a refusal that lasts is "Path/File access error".
Failure WindowsReplacement::lock_output(WindowsFileSystem& files, const ReplacementRequest& request,
                                        const std::string& path) {
  int settling = 0;
  const auto settles = [&](Failure failure) {
    if (failure != Failure::path_file_access_error || settling >= settle_attempts) {
      return false;
    }
    ++settling;
    Sleep(settle_milliseconds);
    return true;
  };
  for (int attempt = 0; attempt < lock_attempts; ++attempt) {
    FileFacts named;
    Failure failure = files.facts(path, named);
    if (settles(failure)) {
      continue;
    }
    if (failure != Failure::none) {
      return failure;
    }
    placement_ = placement_for(request.append, named.exists);
    if (!named.exists) {
      return Failure::none;
    }
    if (failure = check_existing_output(named, request); failure != Failure::none) {
      return failure;
    }
    failure = open_windows_file(path, Access::read_only, Lock::exclusive, old_);
    if (failure == Failure::path_file_access_error && !request.append) {
      failure = open_windows_file(path, Access::write_only, Lock::exclusive, old_);
    }
    if (settles(failure)) {
      continue;
    }
    if (failure != Failure::none) {
      return failure;
    }
    FileFacts held;
    FileFacts named_now;
    if (failure = old_->identity(held); failure != Failure::none) {
      return failure;
    }
    if (failure = files.facts(path, named_now); failure != Failure::none) {
      return failure;
    }
    if (same_file(held, named) && same_file(held, named_now)) {
      refusal_ = named.writable ? Failure::none : Failure::path_file_access_error;
      return Failure::none;
    }
    old_.reset();
  }
  return Failure::permission_denied;
}

Failure WindowsReplacement::create_new_file(const std::string& path) {
  if (const Failure failure = full_path_of(path, target_); failure != Failure::none) {
    return failure;
  }
  Handle handle;
  if (const DWORD error = create_temporary(directory_prefix_of(target_), temporary_path_, handle);
      error != ERROR_SUCCESS) {
    return failure_from_win32(error, Operation::create);
  }
  // Should the mark not take, the destructor still removes the file by name.
  (void)mark_for_deletion(handle.get(), true);
  file_ = std::make_unique<WindowsOpenFile>(std::move(handle));
  return Failure::none;
}

Failure WindowsReplacement::write(std::span<const std::uint8_t> bytes) {
  return refusal_ != Failure::none ? refusal_ : contents_->write(bytes);
}

Failure WindowsReplacement::copy_in(OpenFile& source, std::int64_t length) {
  if (length == 0) {
    return Failure::none;  // nothing is written, so nothing can be refused yet
  }
  return refusal_ != Failure::none ? refusal_ : contents_->copy_in(source, length);
}

Failure WindowsReplacement::take_attributes() {
  FILE_BASIC_INFO old_basics{};
  FILE_BASIC_INFO basics{};
  if (GetFileInformationByHandleEx(old_->handle(), FileBasicInfo, &old_basics, sizeof old_basics) ==
          FALSE ||
      GetFileInformationByHandleEx(file_->handle(), FileBasicInfo, &basics, sizeof basics) ==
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
  (void)SetFileInformationByHandle(file_->handle(), FileBasicInfo, &basics, sizeof basics);
  return Failure::none;
}

Failure WindowsReplacement::commit() {
  if (refusal_ != Failure::none) {
    return refusal_;
  }
  if (const Failure failure = contents_->finish(); failure != Failure::none) {
    return failure;
  }
  std::optional<FileStamp> locked;
  if (old_ != nullptr) {
    locked = old_->stamp_when_opened();
    if (const Failure failure = take_attributes(); failure != Failure::none) {
      return failure;
    }
  }
  if (FlushFileBuffers(file_->handle()) == FALSE) {
    return failure_from_win32(GetLastError(), Operation::write);
  }
  if (!mark_for_deletion(file_->handle(), false)) {
    return failure_from_win32(GetLastError(), Operation::rename);
  }
  old_.reset();
  Failure failure = locked ? check_still_locked_file(target_, *locked) : Failure::none;
  if (failure == Failure::none) {
    failure = rename_over_target(locked);
  }
  if (failure != Failure::none) {
    (void)mark_for_deletion(file_->handle(), true);
    return failure;
  }
  published_ = true;
  return Failure::none;
}

Failure WindowsReplacement::rename_over_target(const std::optional<FileStamp>& locked) {
  if (rename_by_handle(file_->handle(), target_, placement_ == Placement::replace)) {
    return Failure::none;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
    return Failure::permission_denied;  // the name was taken meanwhile
  }
  // Refused as access denied, the rename lost a race when the target is in
  // use, or is another file by now.
  if (error == ERROR_ACCESS_DENIED &&
      (target_in_use(target_) ||
       (locked && check_still_locked_file(target_, *locked) != Failure::none))) {
    return Failure::permission_denied;
  }
  return failure_from_win32(error, Operation::rename);
}

}  // namespace vorlenka::platform
