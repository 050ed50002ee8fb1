#include "files/output_file.hpp"

#include <limits>
#include <string>
#include <utility>

#include "files/file_names.hpp"

namespace vorlenka {

namespace {

constexpr std::int64_t longest_file = std::numeric_limits<std::int32_t>::max();

// Refuses, with "Bad record number", more bytes than fit before the item
// within the 1-based signed 32-bit positions of a file.
Stop check_room(std::int64_t length, std::int64_t item_length, std::int64_t written) {
  if (length > longest_file - item_length - written) {
    return raise_failure(Failure::bad_record_number);
  }
  return {};
}

Stop begin(platform::FileSystem& files, const OutputFile::Request& request,
           std::unique_ptr<platform::Replacement>& replacement) {
  if (is_bad_file_name(request.typed_name)) {
    return raise_failure(Failure::bad_file_name);
  }
  // The replacement looks at the output itself, once.
  std::string path;
  VORLENKA_TRY(check(files.resolve(request.typed_name, path)));
  const platform::ReplacementRequest asked{
      .path = path, .append = request.append, .inputs = request.inputs};
  VORLENKA_TRY(check(files.begin_replacement(asked, replacement)));
  return check_room(0, request.item_length, replacement->old_length());
}

}  // namespace

OutputFile::OutputFile(std::string_view typed_name,
                       std::unique_ptr<platform::Replacement> replacement, std::int64_t item_length)
    : typed_name_(typed_name),
      replacement_(std::move(replacement)),
      item_length_(item_length),
      old_length_(replacement_->old_length()),
      written_(old_length_) {}

std::int64_t OutputFile::old_length() const {
  return old_length_;
}

Stop OutputFile::open(platform::FileSystem& files, const Request& request,
                      std::unique_ptr<OutputFile>& output) {
  std::unique_ptr<platform::Replacement> replacement;
  VORLENKA_TRY(begin(files, request, replacement).about(request.typed_name));
  output.reset(new OutputFile(request.typed_name, std::move(replacement), request.item_length));
  return {};
}

Stop OutputFile::write(std::span<const std::uint8_t> bytes) {
  VORLENKA_TRY(check(replacement_->write(bytes)).about(typed_name_));
  written_ += static_cast<std::int64_t>(bytes.size());
  return {};
}

Stop OutputFile::copy_in(platform::OpenFile& source, std::int64_t length) {
  if (length == 0) {
    return {};
  }
  VORLENKA_TRY(check_room(length, item_length_, written_).about(typed_name_));
  VORLENKA_TRY(check(replacement_->copy_in(source, length)).about(typed_name_));
  written_ += length;
  return {};
}

Stop OutputFile::commit() {
  const Failure failure = replacement_->commit();
  // Done with at once, committed or not: what it held back (the signals
  // above all) comes through before the run says anything more.
  replacement_.reset();
  return check(failure).about(typed_name_);
}

}  // namespace vorlenka
