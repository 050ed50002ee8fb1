#include "tape/output_file.hpp"

#include <limits>
#include <string>
#include <utility>

#include "tape/file_names.hpp"

namespace vorlenka {

namespace {

constexpr std::int64_t longest_file = std::numeric_limits<std::int32_t>::max();
// Another run may replace the output between our look at it and our lock; each
// time, the file the name now reaches is locked instead.
constexpr int lock_attempts = 100;

// An existing output must be a plain file, and not the input under another
// spelling: writing it would change the file being read.
Stop check_existing_output(const platform::FileFacts& output, const OutputFile::Request& request) {
  if (!output.regular) {
    return raise_failure(Failure::path_file_access_error);
  }
  if (platform::same_file(output, request.input)) {
    return raise_failure(Failure::file_already_open);
  }
  if (!output.writable && !request.append) {
    return raise_failure(Failure::path_file_access_error);
  }
  return {};
}

}  // namespace

Stop OutputFile::open(platform::FileSystem& files, const Request& request,
                      std::unique_ptr<OutputFile>& output) {
  LocatedFile located;
  if (const Stop stop = locate_file(files, request.typed_name, located)) {
    return stop;
  }
  std::string target;
  if (const Stop stop = check(files.final_target(located.path, target))) {
    return stop;
  }
  output.reset(new OutputFile(files, request.item_length));
  if (const Stop stop = output->lock_existing(target, request)) {
    return stop;
  }
  if (request.append && output->old_ != nullptr) {
    if (const Stop stop = check(output->old_->size(output->old_length_))) {
      return stop;
    }
  }
  if (const Stop stop = output->check_room_for(0)) {
    return stop;
  }
  if (output->refusal_ != Failure::none) {
    return {};
  }
  return output->start_new_file(target);
}

Stop OutputFile::lock_existing(const std::string& path, const Request& request) {
  for (int attempt = 0; attempt < lock_attempts; ++attempt) {
    platform::FileFacts named;
    if (const Stop stop = check(files_.facts(path, named))) {
      return stop;
    }
    if (!named.exists) {
      // Appending to a missing output must not take a tape another run made meanwhile.
      placement_ = request.append ? platform::Placement::create_only : platform::Placement::replace;
      return {};
    }
    if (const Stop stop = check_existing_output(named, request)) {
      return stop;
    }
    if (const Stop stop = open_existing(path, request.append)) {
      return stop;
    }
    // The lock counts only if the name still reaches the locked file once it is held.
    platform::FileFacts held;
    platform::FileFacts named_now;
    if (const Stop stop = check(old_->identity(held))) {
      return stop;
    }
    if (const Stop stop = check(files_.facts(path, named_now))) {
      return stop;
    }
    if (platform::same_file(held, named) && platform::same_file(held, named_now)) {
      refusal_ = named.writable ? Failure::none : Failure::path_file_access_error;
      return {};
    }
    old_.reset();
  }
  return raise_failure(Failure::permission_denied);
}

// Appending reads the old contents; replacing needs only the lock and the
// metadata, so a file this user may write but not read is replaced too.
Stop OutputFile::open_existing(const std::string& path, bool append) {
  const Failure failure =
      files_.open(path, platform::Access::read_only, platform::Lock::exclusive, old_);
  if (failure == Failure::path_file_access_error && !append) {
    return check(files_.open(path, platform::Access::write_only, platform::Lock::exclusive, old_));
  }
  return check(failure);
}

Stop OutputFile::start_new_file(const std::string& path) {
  return check(files_.create_new(path, new_));
}

Stop OutputFile::bring_in_old_contents() {
  const std::int64_t length = std::exchange(old_length_, 0);
  if (length == 0) {
    return {};
  }
  if (const Stop stop = check(new_->copy_from(*old_, 0, length, written_))) {
    return stop;
  }
  written_ += length;
  return {};
}

Stop OutputFile::check_room_for(std::int64_t length) const {
  if (length > longest_file - item_length_ - written_ - old_length_) {
    return raise_failure(Failure::bad_record_number);
  }
  return {};
}

Stop OutputFile::write(std::span<const std::uint8_t> bytes) {
  if (refusal_ != Failure::none) {
    return raise_failure(refusal_);
  }
  if (const Stop stop = bring_in_old_contents()) {
    return stop;
  }
  if (const Stop stop = check(new_->write_at(written_, bytes))) {
    return stop;
  }
  written_ += static_cast<std::int64_t>(bytes.size());
  return {};
}

Stop OutputFile::copy_in(platform::OpenFile& source, std::int64_t length) {
  if (length == 0) {
    return {};  // nothing is written, so nothing can be refused yet
  }
  if (refusal_ != Failure::none) {
    return raise_failure(refusal_);
  }
  if (const Stop stop = check_room_for(length)) {
    return stop;
  }
  if (const Stop stop = bring_in_old_contents()) {
    return stop;
  }
  if (const Stop stop = check(new_->copy_from(source, 0, length, written_))) {
    return stop;
  }
  written_ += length;
  return {};
}

Stop OutputFile::commit() {
  if (refusal_ != Failure::none) {
    return raise_failure(refusal_);
  }
  // The old file's metadata goes on last: a write by a user without the
  // right to keep them clears the set-id bits and file capabilities.
  if (old_ != nullptr) {
    if (const Stop stop = check(new_->take_metadata_of(*old_))) {
      return stop;
    }
  }
  if (const Stop stop = check(new_->publish(placement_))) {
    return stop;
  }
  new_.reset();
  old_.reset();
  return {};
}

}  // namespace vorlenka
