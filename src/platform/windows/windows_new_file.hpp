#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/file_system.hpp"
#include "platform/shared/deferred_interrupts.hpp"
#include "platform/shared/replacement_parts.hpp"
#include "platform/windows/windows_open_file.hpp"

namespace vorlenka::platform {

class WindowsFileSystem;

// The replacement of an output on Windows. The existing output is opened
// sharing nothing, which locks it, from before it is read until just before
// the new file takes its name. The new file is a short-named file beside the
// output, marked for deletion from the moment it exists, so that the system
// removes it whenever the process ends before it is committed. Committing
// takes the mark back, closes the old output (Windows replaces no name whose
// file is open) and renames the file over the output through its own handle,
// once the output's name is seen to lead still to the old output as it was
// locked. The new file takes the old one's attributes (hidden, system,
// archive and the like); its security descriptor is its directory's.
class WindowsReplacement final : public Replacement {
 public:
  static Failure begin(WindowsFileSystem& files, const ReplacementRequest& request,
                       std::unique_ptr<Replacement>& replacement);

  WindowsReplacement(const WindowsReplacement&) = delete;
  WindowsReplacement& operator=(const WindowsReplacement&) = delete;
  ~WindowsReplacement() override;

  std::int64_t old_length() const override { return old_length_; }
  Failure write(std::span<const std::uint8_t> bytes) override;
  Failure copy_in(OpenFile& source, std::int64_t length) override;
  Failure commit() override;

 private:
  WindowsReplacement();
  Failure lock_output(WindowsFileSystem& files, const ReplacementRequest& request,
                      const std::string& path);
  Failure create_new_file(const std::string& path);
  Failure take_attributes();
  Failure rename_over_target(const std::optional<FileStamp>& locked);

  // The old output, locked; closed just before the rename, and otherwise last.
  std::unique_ptr<WindowsOpenFile> old_;
  // Declared next, so that Ctrl-C comes through only after the new file is gone.
  std::unique_ptr<DeferredInterrupts> interrupts_;
  std::wstring target_;          // the output's full path
  std::wstring temporary_path_;  // the new file's name until it is committed
  std::unique_ptr<WindowsOpenFile> file_;
  std::unique_ptr<ReplacementContents> contents_;
  Placement placement_ = Placement::replace;
  Failure refusal_ = Failure::none;  // appending to an output this user may not write
  std::int64_t old_length_ = 0;
  bool published_ = false;
};

}  // namespace vorlenka::platform
