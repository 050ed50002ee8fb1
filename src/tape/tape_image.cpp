/*
 * Writes one tape item for the input, with an optional prepended file, loader and screen item
 * ahead of it. The loader and header are built in memory first, so that the output can be opened
 * with the full size of what is to come. The parts are then written one after another in tape
 * order, and commit() comes last, so a run that stops earlier leaves the output as it was.
 */
#include "tape/tape_image.hpp"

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
    // A stage that fails gets no "DONE" after its text.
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
  // The copy takes the length measured at opening; this check comes after it, still ahead of
  // commit().
  return prepend.check_nothing_beyond();
}

std::uint8_t data_checksum(std::span<const std::uint8_t> data) {
  // The flag counts too, so empty data gives 0xFF, and the bytes 0x01, 0x02 give 0xFC.
  std::uint8_t checksum = data_flag;
  for (const std::uint8_t byte : data) {
    checksum ^= byte;
  }
  return checksum;
}

// The screen as a CODE item of its own, with the code item's name.
Stop write_screen_item(const TapeName& tape_name, MeasuredFile& screen, OutputFile& output) {
  const auto length = static_cast<std::int32_t>(screen.length());
  std::vector<std::uint8_t> data;
  // Read whole before the first write, so that a failed read puts no part of the screen item into
  // the output.
  VORLENKA_TRY(screen.read_whole(data));
  VORLENKA_TRY(
      output.write(add_header_checksum(make_header_block(tape_name, length, screen_address))));
  VORLENKA_TRY(output.write(data_block_prefix(length)));
  VORLENKA_TRY(output.write(data));
  const std::array<std::uint8_t, 1> checksum{data_checksum(data)};
  return output.write(checksum);
}

}  // namespace

Stop write_tape_image(const TapeRequest& request, MeasuredFile& input, platform::FileSystem& files,
                      Console& console) {
  Progress progress(console, request.verbose);
  const auto input_length = static_cast<std::int32_t>(input.length());
  // Without a run address the loader stays empty and adds 0 to the size asked for below; a screen
  // is still written.
  const std::vector<std::uint8_t> loader =
      request.run_address ? make_loader_item(request.tape_name, request.load_address,
                                             *request.run_address, request.screen != nullptr)
                          : std::vector<std::uint8_t>();
  const std::int64_t screen_item_length =
      request.screen != nullptr ? request.screen->length() + item_overhead : 0;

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
  // A 100-byte input with a 6912-byte screen and no loader asks for 125 + 6937 = 7062 bytes. The
  // prepended file is not counted here: copy_in() checks its length against the room left. The
  // input's facts let the output be refused when it is the same file.
  const OutputFile::Request output_request{request.output, request.append, input.facts(),
                                           input.length() + item_overhead +
                                               static_cast<std::int64_t>(loader.size()) +
                                               screen_item_length};
  VORLENKA_TRY(OutputFile::open(files, output_request, output));
  if (request.prepend) {
    VORLENKA_TRY(progress.stage(messages::progress_prepend, [&] {
      return copy_prepend_file(*request.prepend, files, *output);
    }));
  }
  if (request.run_address) {
    VORLENKA_TRY(progress.stage(messages::progress_loader, [&] { return output->write(loader); }));
  }
  if (request.screen != nullptr) {
    VORLENKA_TRY(progress.stage(messages::progress_screen, [&] {
      return write_screen_item(request.tape_name, *request.screen, *output);
    }));
    request.screen->close();
  }
  VORLENKA_TRY(
      progress.stage(messages::progress_write_header, [&] { return output->write(header); }));
  VORLENKA_TRY(progress.stage(messages::progress_prefix,
                              [&] { return output->write(data_block_prefix(input_length)); }));
  // Declared outside the stage because the checksum below is taken over the same bytes that were
  // written.
  std::vector<std::uint8_t> data;
  VORLENKA_TRY(progress.stage(messages::progress_data, [&] {
    const Stop read = input.read_whole(data);
    // A Stop that tests true is a failure, so nothing is written after a failed read.
    return read ? read : output->write(data);
  }));
  const std::array<std::uint8_t, 1> checksum{data_checksum(data)};
  VORLENKA_TRY(
      progress.stage(messages::progress_data_checksum, [&] { return output->write(checksum); }));

  input.close();
  VORLENKA_TRY(output->commit());
  if (request.verbose) {
    // Reached only once the commit has succeeded.
    console.write_line(messages::finished);
  }
  return {};
}

}  // namespace vorlenka
