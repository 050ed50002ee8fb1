#pragma once

#include <memory>
#include <string>

#include "platform/file_system.hpp"
#include "platform/shared/deferred_interrupts.hpp"
#include "platform/shared/new_file_on_open_file.hpp"
#include "platform/windows/windows_open_file.hpp"

namespace vorlenka::platform {

// The new file for an output on Windows: a short-named file beside the output,
// marked for deletion from the moment it exists, so that the system removes
// it whenever the process ends before it is published. Publishing takes the
// mark back, closes the old output (Windows replaces no name whose file is
// open) and renames the file over the output through its own handle, once the
// output's name is seen to lead still to the old output as it was locked.
class WindowsNewFile final : public NewFileOnOpenFile {
 public:
  // Starts the new file that is to take the name path.
  static Failure create(const std::string& path, std::unique_ptr<NewFile>& file);

  WindowsNewFile(const WindowsNewFile&) = delete;
  WindowsNewFile& operator=(const WindowsNewFile&) = delete;
  ~WindowsNewFile() override;

  // Takes the old file's attributes (hidden, system, archive and the like).
  // Its security descriptor is not copied: the new file has its directory's.
  Failure take_metadata_of(OpenFile& old) override;
  // An old file that these file services did not open is "Path/File access error".
  Failure publish(Placement placement, std::unique_ptr<OpenFile> old) override;

 private:
  OpenFile& contents() override { return file_; }
  const OpenFile& contents() const override { return file_; }
  WindowsNewFile(std::unique_ptr<DeferredInterrupts> interrupts, std::wstring target,
                 std::wstring temporary_path, WindowsOpenFile file);
  Failure rename_over_target(Placement placement);

  // The old output, handed over by publish; closed just before the rename, and
  // otherwise last.
  std::unique_ptr<OpenFile> old_;
  // Declared next, so that Ctrl-C comes through only after the new file is gone.
  std::unique_ptr<DeferredInterrupts> interrupts_;
  std::wstring target_;          // the output's full path
  std::wstring temporary_path_;  // the file's name until it is published
  WindowsOpenFile file_;
  bool published_ = false;
};

}  // namespace vorlenka::platform
