#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/failure.hpp"
#include "platform/file_system.hpp"

namespace vorlenka::platform {

// File services on Linux: open(2), flock(2), pread(2)/pwrite(2) and friends.
class LinuxFileSystem final : public FileSystem {
 public:
  Failure resolve(std::string_view typed_name, std::string& path) override;
  // A missing file gives exists = false, whether or not its directory exists;
  // the open or create that follows names the missing directory.
  Failure facts(const std::string& path, FileFacts& facts) override;
  Failure open(const std::string& path, Access access, Lock lock,
               std::unique_ptr<OpenFile>& file) override;
  Failure begin_replacement(const ReplacementRequest& request,
                            std::unique_ptr<Replacement>& replacement) override;
};

}  // namespace vorlenka::platform
