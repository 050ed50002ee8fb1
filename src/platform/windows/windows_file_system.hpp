#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/failure.hpp"
#include "platform/file_system.hpp"
#include "platform/windows/windows_open_file.hpp"

namespace vorlenka::platform {

// The full path that a name means, in UTF-16 and in the long form (a device
// path stays \\.\NAME). A name that is not UTF-8, or whose full path is
// longer than Windows allows, is "Bad file name".
Failure full_path_of(const std::string& path, std::wstring& full);

// True when the full path names a device (NUL, CON, COM1, LPT1.TXT and the
// like) rather than a file: the file services spell those \\.\NAME.
bool is_device_path(const std::wstring& full);

// The file that path ends at once its links are followed, as Windows
// follows them: path itself when no link is on the way, or it names no file
// yet. A link that leads to no file is "Path/File access error".
Failure windows_final_target(const std::string& path, std::string& target);

// Opens an existing file as WindowsFileSystem::open does, as the layer's own type.
Failure open_windows_file(const std::string& path, Access access, Lock lock,
                          std::unique_ptr<WindowsOpenFile>& file);

// File services on Windows: CreateFileW with share modes for locks, ReadFile
// and WriteFile at explicit offsets. Names are case-blind on the file system
// itself, so a name is used as typed; "/" and "\" both separate directories.
class WindowsFileSystem final : public FileSystem {
 public:
  Failure resolve(std::string_view typed_name, std::string& path) override;
  // A missing file gives exists = false; a device exists and is not regular.
  Failure facts(const std::string& path, FileFacts& facts) override;
  // A shared lock lets others read the file but not write it; an exclusive
  // one lets nobody else open it.
  Failure open(const std::string& path, Access access, Lock lock,
               std::unique_ptr<OpenFile>& file) override;
  Failure begin_replacement(const ReplacementRequest& request,
                            std::unique_ptr<Replacement>& replacement) override;
};

}  // namespace vorlenka::platform
