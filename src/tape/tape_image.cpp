#include "tape/tape_image.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "console/messages.hpp"
#include "tape/output_file.hpp"
#include "tape/tape_blocks.hpp"

namespace vorlenka {

namespace {

// The header block, the data block's prefix and its checksum.
constexpr std::int64_t item_overhead = 25;

// Opens an existing file for reading, as the input and the prepend file are.
Stop open_for_reading(platform::FileSystem& files, const LocatedFile& located,
                      std::unique_ptr<platform::OpenFile>& file) {
  if (!located.facts.exists) {
    return raise_failure(Failure::file_not_found);
  }
  if (!located.facts.regular) {
    return raise_failure(Failure::path_file_access_error);
  }
  return check(files.open(located.path, platform::Access::read_only, platform::Lock::shared, file));
}

// One stage of the work: in verbose mode its text, then "DONE" when it is done.
class Progress {
 public:
  Progress(Console& console, bool verbose) : console_(console), verbose_(verbose) {}

  template <typename Work>
  Stop stage(std::string_view text, Work work) {
    if (verbose_) {
      console_.write_text(text);
    }
    if (const Stop stop = work()) {
      return stop;
    }
    if (verbose_) {
      console_.write_line(messages::progress_done);
    }
    return {};
  }

 private:
  Console& console_;
  bool verbose_;
};

// A file holding more than its measured length (one that grew, or a
// pseudo-file that tells no true size) is not the file that was measured.
Stop check_nothing_beyond(platform::OpenFile& file, std::int64_t length) {
  std::array<std::uint8_t, 1> beyond{};
  std::size_t got = 0;
  if (const Stop stop = check(file.read_at(length, beyond, got))) {
    return stop;
  }
  return got > 0 ? raise_failure(Failure::path_file_access_error) : Stop();
}

Stop copy_prepend_file(const RunSettings& settings, platform::FileSystem& files,
                       OutputFile& output) {
  LocatedFile located;
  if (const Stop stop = locate_file(files, settings.prepend_typed, located)) {
    return stop;
  }
  std::unique_ptr<platform::OpenFile> prepend;
  if (const Stop stop = open_for_reading(files, located, prepend)) {
    return stop;
  }
  std::int64_t length = 0;
  if (const Stop stop = check(prepend->size(length))) {
    return stop;
  }
  if (const Stop stop = output.copy_in(*prepend, length)) {
    return stop;
  }
  return check_nothing_beyond(*prepend, length);
}

// The input's bytes, read in one piece, and the data checksum over them.
Stop read_data(const RunSettings& settings, platform::OpenFile& input,
               std::vector<std::uint8_t>& data) {
  data.resize(static_cast<std::size_t>(settings.input_length));
  std::size_t got = 0;
  if (const Stop stop = check(input.read_at(0, data, got))) {
    return stop;
  }
  // The file grew shorter since it was measured.
  if (got < data.size()) {
    return raise_failure(Failure::path_file_access_error);
  }
  return check_nothing_beyond(input, settings.input_length);
}

// Follows the chain of block lengths; only a chain that ends exactly at the
// end of the file is a tape image. The blocks' contents are not read: the
// length words are taken from a window of the file, read again only when the
// next word lies beyond it.
Stop follow_blocks(platform::OpenFile& file, bool& tape) {
  constexpr std::size_t window_size = 16384;
  std::int64_t length = 0;
  if (const Stop stop = check(file.size(length))) {
    return stop;
  }
  std::vector<std::uint8_t> window(static_cast<std::size_t>(
      std::min<std::int64_t>(length, static_cast<std::int64_t>(window_size))));
  std::int64_t window_start = 0;
  std::size_t window_got = 0;
  std::int64_t at = 0;
  while (at < length) {
    if (at + 2 > window_start + static_cast<std::int64_t>(window_got)) {
      window_start = at;
      if (const Stop stop = check(file.read_at(at, window, window_got))) {
        return stop;
      }
      if (window_got < 2) {
        break;
      }
    }
    const auto in_window = static_cast<std::size_t>(at - window_start);
    const std::int64_t block = window[in_window] | (window[in_window + 1] << 8U);
    if (block < 2) {
      break;
    }
    at += 2 + block;
  }
  tape = at == length;
  return {};
}

std::uint8_t data_checksum(std::span<const std::uint8_t> data) {
  std::uint8_t checksum = data_flag;
  for (const std::uint8_t byte : data) {
    checksum ^= byte;
  }
  return checksum;
}

}  // namespace

Stop open_input(RunSettings& settings, platform::FileSystem& files, InputFile& input) {
  if (const Stop stop = locate_file(files, settings.input_typed, input.location)) {
    return stop;
  }
  if (const Stop stop = open_for_reading(files, input.location, input.file)) {
    return stop;
  }
  std::int64_t length = 0;
  if (const Stop stop = check(input.file->size(length))) {
    return stop;
  }
  settings.input_length = length;
  return {};
}

bool is_readable_non_tape(platform::FileSystem& files, std::string_view typed_name) {
  LocatedFile located;
  std::unique_ptr<platform::OpenFile> file;
  bool tape = true;
  if (locate_file(files, typed_name, located) || !located.facts.exists ||
      open_for_reading(files, located, file) || follow_blocks(*file, tape)) {
    return false;
  }
  return !tape;
}

Stop write_tape_image(const RunSettings& settings, InputFile input, platform::FileSystem& files,
                      Console& console) {
  Progress progress(console, settings.verbose == 1);
  // The checks before have held the length within a data block.
  const auto input_length = static_cast<std::int32_t>(settings.input_length);
  const std::vector<std::uint8_t> loader =
      settings.run == 1
          ? make_loader_item(settings.tape_name, settings.load_address, settings.run_address)
          : std::vector<std::uint8_t>();

  HeaderBytes header_bytes{};
  (void)progress.stage(messages::progress_header, [&] {
    header_bytes = make_header_block(settings.tape_name, input_length, settings.load_address);
    return Stop();
  });
  HeaderBlock header{};
  (void)progress.stage(messages::progress_checksum, [&] {
    header = add_header_checksum(header_bytes);
    return Stop();
  });

  std::unique_ptr<OutputFile> output;
  const OutputFile::Request request{
      settings.output_typed, settings.append == 1, input.location.facts,
      settings.input_length + item_overhead + static_cast<std::int64_t>(loader.size())};
  if (const Stop stop = OutputFile::open(files, request, output)) {
    return stop;
  }
  if (settings.prepend == 1) {
    if (const Stop stop = progress.stage(messages::progress_prepend, [&] {
          return copy_prepend_file(settings, files, *output);
        })) {
      return stop;
    }
  }
  if (settings.run == 1) {
    if (const Stop stop =
            progress.stage(messages::progress_loader, [&] { return output->write(loader); })) {
      return stop;
    }
  }
  if (const Stop stop =
          progress.stage(messages::progress_write_header, [&] { return output->write(header); })) {
    return stop;
  }
  if (const Stop stop = progress.stage(messages::progress_prefix, [&] {
        return output->write(data_block_prefix(input_length));
      })) {
    return stop;
  }
  std::vector<std::uint8_t> data;
  if (const Stop stop = progress.stage(messages::progress_data, [&] {
        const Stop read = read_data(settings, *input.file, data);
        return read ? read : output->write(data);
      })) {
    return stop;
  }
  const std::array<std::uint8_t, 1> checksum{data_checksum(data)};
  if (const Stop stop = progress.stage(messages::progress_data_checksum,
                                       [&] { return output->write(checksum); })) {
    return stop;
  }

  input.file.reset();
  if (const Stop stop = output->commit()) {
    return stop;
  }
  if (settings.verbose == 1) {
    console.write_line(messages::finished);
  }
  return {};
}

}  // namespace vorlenka
