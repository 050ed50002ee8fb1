#include "tape/output_file.hpp"

#include <utility>

namespace vorlenka {

namespace {

// An existing output must be a plain file, and not the input under another
// spelling: writing it would change the file being read.
void check_existing_output(const LocatedFile& output, const platform::FileFacts& input) {
  if (!output.facts.regular) {
    raise_failure(Failure::path_file_access_error);
  }
  if (platform::same_file(output.facts, input)) {
    raise_failure(Failure::file_already_open);
  }
}

}  // namespace

OutputFile::OutputFile(platform::FileSystem& files, std::string path)
    : files_(files), path_(std::move(path)) {}

std::unique_ptr<OutputFile> OutputFile::for_replacing(platform::FileSystem& files,
                                                      const LocatedFile& output,
                                                      const platform::FileFacts& input) {
  std::unique_ptr<OutputFile> file(new OutputFile(files, output.path));
  if (output.facts.exists) {
    check_existing_output(output, input);
    if (output.facts.read_only) {
      raise_failure(Failure::path_file_access_error);
    }
    check(files.open(output.path, platform::Access::read_only, platform::Lock::exclusive,
                     file->lock_));
  }
  std::unique_ptr<platform::OpenFile> handle;
  std::string temporary_path;
  check(files.create_temporary_beside(output.path, temporary_path, handle));
  file->temporary_path_ = std::move(temporary_path);  // only a file this run made is removed
  file->bytes_ = std::make_unique<PositionedFile>(std::move(handle));
  return file;
}

std::unique_ptr<OutputFile> OutputFile::for_appending(platform::FileSystem& files,
                                                      const LocatedFile& output,
                                                      const platform::FileFacts& input) {
  std::unique_ptr<OutputFile> file(new OutputFile(files, output.path));
  std::unique_ptr<platform::OpenFile> handle;
  if (output.facts.exists) {
    check_existing_output(output, input);
    // A read-only output opens for reading, and its first write is refused.
    const auto access =
        output.facts.read_only ? platform::Access::read_only : platform::Access::read_write;
    check(files.open(output.path, access, platform::Lock::exclusive, handle));
  } else {
    check(files.create(output.path, handle));
    file->created_ = true;
  }
  // The output is cut back only to a length that was measured.
  auto bytes = std::make_unique<PositionedFile>(std::move(handle));
  file->earlier_length_ = bytes->length();
  file->bytes_ = std::move(bytes);
  return file;
}

OutputFile::~OutputFile() {
  if (!committed_) {
    take_back();
  }
}

void OutputFile::commit() {
  bytes_->flush();
  check(bytes_->handle().sync());
  if (!temporary_path_.empty()) {
    check(files_.rename(temporary_path_, path_));
  }
  committed_ = true;
  bytes_.reset();
  lock_.reset();
}

void OutputFile::take_back() noexcept {
  // Failures here are not reported: the run is already ending with the
  // failure that made it take the output back. The file is closed last, as
  // closing it may let a held-back interrupt end the process.
  if (!temporary_path_.empty()) {
    (void)files_.remove(temporary_path_);
  } else {
    if (bytes_ != nullptr) {
      (void)bytes_->handle().truncate(earlier_length_);
    }
    if (created_) {
      (void)files_.remove(path_);
    }
  }
  bytes_.reset();
}

}  // namespace vorlenka
