#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/file_system.hpp"
#include "platform/linux/linux_exclusion.hpp"
#include "platform/linux/linux_open_file.hpp"
#include "platform/shared/deferred_interrupts.hpp"
#include "platform/shared/replacement_parts.hpp"

namespace vorlenka::platform {

// The replacement of an output on Linux. Every call is made relative to the
// output's directory, so that a temporary name can never make a valid output
// path too long, and no path is ever rebuilt from a descriptor.
//
// Other runs on the output are kept off by an Exclusion in its directory,
// which every view of the directory sees, from before the output is looked
// at until the replacement goes. The existing output is also opened and
// flock'ed exclusively (non-blocking) from
// before it is read until the new file has its name. The new file is made
// without a name (O_TMPFILE) where the file system allows, and linked in only
// when complete, so that not even SIGKILL leaves it behind; elsewhere it is a
// short dot-named file beside the output, mode 0600 and locked from the
// moment it exists, and the temporary files that killed runs left there are
// removed. It takes the name only while that still leads to the output as
// it was locked, and the directory is flushed to the disk once it has.
class LinuxReplacement final : public Replacement {
 public:
  static Failure begin(const ReplacementRequest& request,
                       std::unique_ptr<Replacement>& replacement);

  LinuxReplacement(const LinuxReplacement&) = delete;
  LinuxReplacement& operator=(const LinuxReplacement&) = delete;
  ~LinuxReplacement() override;

  std::int64_t old_length() const override;
  Failure write(std::span<const std::uint8_t> bytes) override;
  Failure copy_in(OpenFile& source, std::int64_t length) override;
  Failure commit() override;

 private:
  LinuxReplacement();
  Failure lock_output(const ReplacementRequest& request);
  Failure look_at_output(const ReplacementRequest& request, bool& missing, struct stat& named);
  Failure open_output(bool append, const struct stat& named);
  Failure create_new_file();
  Failure check_private(const struct stat* output) const;
  Failure name_shows_locked_output() const;
  Failure take_metadata();
  Failure link_unnamed_as(const std::string& name);
  Failure publish_unnamed();
  Failure publish_temporary();
  Failure flush_directory() const;

  // The existing output, locked; closed last, its lock released only when
  // the new file is gone.
  std::unique_ptr<LinuxOpenFile> old_;
  // Declared next, so that signals come through only after the new file is gone.
  std::unique_ptr<DeferredInterrupts> interrupts_;
  Descriptor directory_;
  std::string directory_path_;
  std::string name_;              // the output's name in its directory
  std::string temporary_name_;    // the name the new file has meanwhile, if any
  Exclusion exclusion_;           // of other runs on the output, through any view of its directory
  bool named_temporary_ = false;  // made with a name, and locked as such
  Placement placement_ = Placement::replace;
  Failure refusal_ = Failure::none;  // appending to an output this user may not write
  std::int64_t old_length_ = 0;      // append mode: the old contents that go in front
  std::unique_ptr<LinuxOpenFile> file_;
  std::unique_ptr<ReplacementContents> contents_;
};

}  // namespace vorlenka::platform
