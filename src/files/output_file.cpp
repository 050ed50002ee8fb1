#include "files/output_file.hpp"

#include <limits>
#include <string>
#include <utility>

#include "files/file_names.hpp"

namespace vorlenka {

namespace {

constexpr std::int64_t longest_file = std::numeric_limits<std::int32_t>::max();
// Another run may replace the output between our look at it and our lock; each
// time, the file the name now reaches is locked instead.
constexpr int lock_attempts = 100;

// The existing output as the lock found it, or nothing for a missing one.
struct LockedOutput {
  std::unique_ptr<platform::OpenFile> old;
  platform::Placement placement = platform::Placement::replace;
  Failure refusal = Failure::none;  // appending to a file this user may not write
  std::int64_t old_length = 0;      // append mode: old contents to copy in front
};

// Refuses, with "Bad record number", more bytes than fit before the item
// within the 1-based signed 32-bit positions of a file.
Stop check_room(std::int64_t length, std::int64_t item_length, std::int64_t written) {
  if (length > longest_file - item_length - written) {
    return raise_failure(Failure::bad_record_number);
  }
  return {};
}

// An existing output must be a plain file, and not an input under another
// spelling: writing it would change a file being read.
Stop check_existing_output(const platform::FileFacts& output, const OutputFile::Request& request) {
  if (!output.regular) {
    return raise_failure(Failure::path_file_access_error);
  }
  for (const platform::FileFacts& input : request.inputs) {
    if (platform::same_file(output, input)) {
      return raise_failure(Failure::file_already_open);
    }
  }
  if (!output.writable && !request.append) {
    return raise_failure(Failure::path_file_access_error);
  }
  return {};
}

// Appending reads the old contents; replacing needs only the lock and the
// metadata, so a file this user may write but not read is replaced too.
Stop open_existing(platform::FileSystem& files, const std::string& path, bool append,
                   std::unique_ptr<platform::OpenFile>& old) {
  const Failure failure =
      files.open(path, platform::Access::read_only, platform::Lock::exclusive, old);
  if (failure == Failure::path_file_access_error && !append) {
    return check(files.open(path, platform::Access::write_only, platform::Lock::exclusive, old));
  }
  return check(failure);
}

Stop lock_existing(platform::FileSystem& files, const std::string& path,
                   const OutputFile::Request& request, LockedOutput& locked) {
  for (int attempt = 0; attempt < lock_attempts; ++attempt) {
    platform::FileFacts named;
    VORLENKA_TRY(check(files.facts(path, named)));
    if (!named.exists) {
      // Appending to a missing output must not take a tape another run made meanwhile.
      locked.placement =
          request.append ? platform::Placement::create_only : platform::Placement::replace;
      return {};
    }
    VORLENKA_TRY(check_existing_output(named, request));
    VORLENKA_TRY(open_existing(files, path, request.append, locked.old));
    // The lock counts only if the name still reaches the locked file once it is held.
    platform::FileFacts held;
    platform::FileFacts named_now;
    VORLENKA_TRY(check(locked.old->identity(held)));
    VORLENKA_TRY(check(files.facts(path, named_now)));
    if (platform::same_file(held, named) && platform::same_file(held, named_now)) {
      locked.refusal = named.writable ? Failure::none : Failure::path_file_access_error;
      return {};
    }
    locked.old.reset();
  }
  return raise_failure(Failure::permission_denied);
}

// An output that may not be written: it keeps the old file locked, and fails
// at its first write.
class RefusedOutput final : public OutputFile {
 public:
  RefusedOutput(std::string_view typed_name, std::unique_ptr<platform::OpenFile> old,
                Failure refusal)
      : OutputFile(typed_name), old_(std::move(old)), refusal_(refusal) {}

 private:
  Stop write_bytes(std::span<const std::uint8_t> /*bytes*/) override {
    return raise_failure(refusal_);
  }
  Stop copy_bytes(platform::OpenFile& /*source*/, std::int64_t length) override {
    // Nothing is written, so nothing can be refused yet.
    return length == 0 ? Stop() : raise_failure(refusal_);
  }
  Stop make_it_the_output() override { return raise_failure(refusal_); }

  std::unique_ptr<platform::OpenFile> old_;
  Failure refusal_;
};

// The new contents, written aside into a new file.
class NewOutput final : public OutputFile {
 public:
  NewOutput(std::string_view typed_name, LockedOutput locked,
            std::unique_ptr<platform::NewFile> new_file, std::int64_t item_length)
      : OutputFile(typed_name),
        old_(std::move(locked.old)),
        new_(std::move(new_file)),
        placement_(locked.placement),
        item_length_(item_length),
        old_length_(locked.old_length) {}

 private:
  Stop write_bytes(std::span<const std::uint8_t> bytes) override {
    VORLENKA_TRY(bring_in_old_contents());
    VORLENKA_TRY(check(new_->write_at(written_, bytes)));
    written_ += static_cast<std::int64_t>(bytes.size());
    return {};
  }

  Stop copy_bytes(platform::OpenFile& source, std::int64_t length) override {
    if (length == 0) {
      return {};
    }
    VORLENKA_TRY(check_room(length, item_length_, written_ + old_length_));
    VORLENKA_TRY(bring_in_old_contents());
    VORLENKA_TRY(check(new_->copy_from(source, 0, length, written_)));
    written_ += length;
    return {};
  }

  Stop make_it_the_output() override {
    // The old file's metadata goes on last: a write by a user without the
    // right to keep them clears the set-id bits and file capabilities.
    if (old_ != nullptr) {
      VORLENKA_TRY(check(new_->take_metadata_of(*old_)));
    }
    VORLENKA_TRY(check(new_->publish(placement_, std::move(old_))));
    new_.reset();
    return {};
  }

  // In append mode the old contents go in front of the first new bytes.
  Stop bring_in_old_contents() {
    const std::int64_t length = std::exchange(old_length_, 0);
    if (length == 0) {
      return {};
    }
    VORLENKA_TRY(check(new_->copy_from(*old_, 0, length, written_)));
    written_ += length;
    return {};
  }

  std::unique_ptr<platform::OpenFile> old_;  // the existing output, locked
  std::unique_ptr<platform::NewFile> new_;
  platform::Placement placement_;
  std::int64_t item_length_;
  std::int64_t written_ = 0;  // the length of the new contents so far
  std::int64_t old_length_;   // append mode: old contents still to copy in front
};

}  // namespace

namespace {

Stop open_output(platform::FileSystem& files, const OutputFile::Request& request,
                 std::unique_ptr<OutputFile>& output) {
  LocatedFile located;
  VORLENKA_TRY(locate_file(files, request.typed_name, located));
  std::string target;
  VORLENKA_TRY(check(files.final_target(located.path, target)));
  LockedOutput locked;
  VORLENKA_TRY(lock_existing(files, target, request, locked));
  if (request.append && locked.old != nullptr) {
    VORLENKA_TRY(check(locked.old->size(locked.old_length)));
  }
  VORLENKA_TRY(check_room(0, request.item_length, locked.old_length));
  if (locked.refusal != Failure::none) {
    output =
        std::make_unique<RefusedOutput>(request.typed_name, std::move(locked.old), locked.refusal);
    return {};
  }
  std::unique_ptr<platform::NewFile> new_file;
  VORLENKA_TRY(check(files.create_new(target, new_file)));
  output = std::make_unique<NewOutput>(request.typed_name, std::move(locked), std::move(new_file),
                                       request.item_length);
  return {};
}

}  // namespace

Stop OutputFile::open(platform::FileSystem& files, const Request& request,
                      std::unique_ptr<OutputFile>& output) {
  return open_output(files, request, output).about(request.typed_name);
}

}  // namespace vorlenka
