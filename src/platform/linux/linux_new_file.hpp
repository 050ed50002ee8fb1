#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "platform/file_system.hpp"
#include "platform/linux/linux_open_file.hpp"
#include "platform/shared/deferred_interrupts.hpp"
#include "platform/shared/new_file_on_open_file.hpp"

namespace vorlenka::platform {

// The new file for an output on Linux, mode 0600 and locked from the moment
// it exists. Where the file system allows, it is made without a name
// (O_TMPFILE) and linked in only when complete, so that not even SIGKILL
// leaves it behind; elsewhere it is a short dot-named file beside the output,
// and the temporary files that killed runs left there are removed. Every call
// is made relative to the output's directory, so that a temporary name can
// never make a valid output path too long. It takes the name only while that
// still leads to the old file whose access it took, and the directory is
// flushed to the disk once it has.
class LinuxNewFile final : public NewFileOnOpenFile {
 public:
  // Starts the new file that is to take the name path.
  static Failure create(const std::string& path, std::unique_ptr<NewFile>& file);

  LinuxNewFile(const LinuxNewFile&) = delete;
  LinuxNewFile& operator=(const LinuxNewFile&) = delete;
  ~LinuxNewFile() override;

  Failure take_metadata_of(OpenFile& old) override;
  // Keeps the old file, and its lock, until the new file goes.
  Failure publish(Placement placement, std::unique_ptr<OpenFile> old) override;

 private:
  OpenFile& contents() override { return file_; }
  const OpenFile& contents() const override { return file_; }
  struct Parts {
    std::unique_ptr<DeferredInterrupts> interrupts;
    Descriptor directory;
    std::string directory_path;
    std::string name;
    std::string temporary_name;
    Descriptor file;
    mode_t umask = 0;
  };
  explicit LinuxNewFile(Parts parts);
  Failure check_private() const;
  Failure check_name_leads_to_old() const;
  Failure link_unnamed_as(const std::string& name);
  Failure publish_unnamed(Placement placement);
  Failure publish_temporary(Placement placement);
  Failure flush_directory() const;

  // The old output once publish has it; closed last, its lock released only
  // when the new file is gone.
  std::unique_ptr<OpenFile> old_file_;
  // Declared next, so that signals come through only after the new file is gone.
  std::unique_ptr<DeferredInterrupts> interrupts_;
  Descriptor directory_;
  std::string directory_path_;
  std::string name_;            // the output's name in its directory
  std::string temporary_name_;  // the name the file has meanwhile, if any
  mode_t umask_;
  bool named_temporary_;  // made with a name, and locked as such
  bool took_metadata_ = false;
  LockedFacts old_as_locked_;  // the file whose access it took, which the name must still show
  LinuxOpenFile file_;
};

}  // namespace vorlenka::platform
