#include "tape/tape_image.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "console/messages.hpp"
#include "files/output_file.hpp"
#include "tape/tape_blocks.hpp"

namespace vorlenka {

namespace {

// The header block, the data block's prefix and its checksum.
constexpr std::int64_t item_overhead = 25;

// One stage of the work: in verbose mode its text, then "DONE" when it is done.
class Progress {
 public:
  Progress(Console& console, bool verbose) : console_(console), verbose_(verbose) {}

  template <typename Work>
  Stop stage(std::string_view text, Work work) {
    if (verbose_) {
      console_.write_text(text);
    }
    VORLENKA_TRY(work());
    if (verbose_) {
      console_.write_line(messages::progress_done);
    }
    return {};
  }

 private:
  Console& console_;
  bool verbose_;
};

Stop copy_prepend_file(std::string_view typed_name, platform::FileSystem& files,
                       OutputFile& output) {
  MeasuredFile prepend;
  VORLENKA_TRY(MeasuredFile::open(files, typed_name, prepend));
  VORLENKA_TRY(output.copy_in(prepend.handle(), prepend.length()));
  return prepend.check_nothing_beyond();
}

// Follows the chain of block lengths; only a chain that ends exactly at the
// end of the file is a tape image. The blocks' contents are not read: the
// length words are taken from a window of the file, read again only when the
// next word lies beyond it.
Stop follow_blocks(MeasuredFile& file, bool& tape) {
  constexpr std::size_t window_size = 16384;
  const std::int64_t length = file.length();
  std::vector<std::uint8_t> window(static_cast<std::size_t>(
      std::min<std::int64_t>(length, static_cast<std::int64_t>(window_size))));
  std::int64_t window_start = 0;
  std::size_t window_got = 0;
  std::int64_t at = 0;
  while (at < length) {
    if (at + 2 > window_start + static_cast<std::int64_t>(window_got)) {
      window_start = at;
      VORLENKA_TRY(check(file.handle().read_at(at, window, window_got)));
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

bool is_readable_non_tape(platform::FileSystem& files, std::string_view typed_name) {
  MeasuredFile file;
  bool tape = true;
  if (MeasuredFile::open(files, typed_name, file) || follow_blocks(file, tape)) {
    return false;
  }
  return !tape;
}

Stop write_tape_image(const TapeRequest& request, MeasuredFile& input, platform::FileSystem& files,
                      Console& console) {
  Progress progress(console, request.verbose);
  const auto input_length = static_cast<std::int32_t>(input.length());
  const std::vector<std::uint8_t> loader =
      request.run_address
          ? make_loader_item(request.tape_name, request.load_address, *request.run_address)
          : std::vector<std::uint8_t>();

  HeaderBytes header_bytes{};
  (void)progress.stage(messages::progress_header, [&] {
    header_bytes = make_header_block(request.tape_name, input_length, request.load_address);
    return Stop();
  });
  HeaderBlock header{};
  (void)progress.stage(messages::progress_checksum, [&] {
    header = add_header_checksum(header_bytes);
    return Stop();
  });

  std::unique_ptr<OutputFile> output;
  const OutputFile::Request output_request{
      request.output, request.append, input.facts(),
      input.length() + item_overhead + static_cast<std::int64_t>(loader.size())};
  VORLENKA_TRY(OutputFile::open(files, output_request, output));
  if (request.prepend) {
    VORLENKA_TRY(progress.stage(messages::progress_prepend, [&] {
      return copy_prepend_file(*request.prepend, files, *output);
    }));
  }
  if (request.run_address) {
    VORLENKA_TRY(progress.stage(messages::progress_loader, [&] { return output->write(loader); }));
  }
  VORLENKA_TRY(
      progress.stage(messages::progress_write_header, [&] { return output->write(header); }));
  VORLENKA_TRY(progress.stage(messages::progress_prefix,
                              [&] { return output->write(data_block_prefix(input_length)); }));
  std::vector<std::uint8_t> data;
  VORLENKA_TRY(progress.stage(messages::progress_data, [&] {
    const Stop read = input.read_whole(data);
    return read ? read : output->write(data);
  }));
  const std::array<std::uint8_t, 1> checksum{data_checksum(data)};
  VORLENKA_TRY(
      progress.stage(messages::progress_data_checksum, [&] { return output->write(checksum); }));

  input.close();
  VORLENKA_TRY(output->commit());
  if (request.verbose) {
    console.write_line(messages::finished);
  }
  return {};
}

}  // namespace vorlenka
