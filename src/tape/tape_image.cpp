#include "tape/tape_image.hpp"

#include "console/messages.hpp"
#include "tape/output_file.hpp"
#include "tape/tape_blocks.hpp"

namespace vorlenka {

namespace {

// Opens an existing file for reading, as the input and the prepend file are.
std::unique_ptr<PositionedFile> open_for_reading(platform::FileSystem& files,
                                                 const LocatedFile& file) {
  if (!file.facts.exists) {
    raise_failure(Failure::file_not_found);
  }
  if (!file.facts.regular) {
    raise_failure(Failure::path_file_access_error);
  }
  std::unique_ptr<platform::OpenFile> handle;
  check(files.open(file.path, platform::Access::read_only, platform::Lock::shared, handle));
  return std::make_unique<PositionedFile>(std::move(handle));
}

// One stage of the work: in verbose mode its text, then "DONE" when it is done.
class Progress {
 public:
  Progress(Console& console, bool verbose) : console_(console), verbose_(verbose) {}

  template <typename Work>
  void stage(std::string_view text, Work work) {
    if (verbose_) {
      console_.write_text(text);
    }
    work();
    if (verbose_) {
      console_.write_line(messages::progress_done);
    }
  }

 private:
  Console& console_;
  bool verbose_;
};

// Copies the prepend file to the output at position; gives the position behind it.
std::int64_t copy_prepend_file(const RunSettings& settings, platform::FileSystem& files,
                               PositionedFile& output, std::int64_t position) {
  const auto prepend = open_for_reading(files, locate_file(files, settings.prepend_typed));
  const std::int32_t length = prepend->length();
  for (std::int64_t k = 1; k <= length; ++k) {
    output.write_byte_at(position + k - 1, prepend->read_byte_at(k));
  }
  return position + length;
}

}  // namespace

InputFile open_input(RunSettings& settings, platform::FileSystem& files) {
  InputFile input;
  input.location = locate_file(files, settings.input_typed);
  input.bytes = open_for_reading(files, input.location);
  settings.input_length = input.bytes->length();
  return input;
}

void write_tape_image(const RunSettings& settings, InputFile input, platform::FileSystem& files,
                      Console& console) {
  Progress progress(console, settings.verbose == 1);

  HeaderBytes header_bytes{};
  progress.stage(messages::progress_header, [&] {
    header_bytes =
        make_header_block(settings.tape_name, settings.input_length, settings.load_address);
  });
  HeaderBlock header{};
  progress.stage(messages::progress_checksum, [&] { header = add_header_checksum(header_bytes); });

  const LocatedFile output_location = locate_file(files, settings.output_typed);
  const auto output = settings.append == 1
                          ? OutputFile::for_appending(files, output_location, input.location.facts)
                          : OutputFile::for_replacing(files, output_location, input.location.facts);
  PositionedFile& out = output->bytes();
  std::int64_t position = output->start_position();

  if (settings.prepend == 1) {
    progress.stage(messages::progress_prepend, [&] {
      position = copy_prepend_file(settings, files, out, position);
      out.flush();
    });
  }
  progress.stage(messages::progress_write_header, [&] {
    for (const std::uint8_t byte : header) {
      out.write_byte_at(position++, byte);
    }
    out.flush();
  });
  progress.stage(messages::progress_prefix, [&] {
    for (const std::uint8_t byte : data_block_prefix(settings.input_length)) {
      out.write_byte_at(position++, byte);
    }
    out.flush();
  });
  std::uint8_t checksum = data_flag;
  progress.stage(messages::progress_data, [&] {
    for (std::int64_t i = 1; i <= settings.input_length; ++i) {
      const std::uint8_t byte = input.bytes->read_byte_at(i);
      out.write_byte_at(position++, byte);
      checksum ^= byte;
    }
    out.flush();
  });
  progress.stage(messages::progress_data_checksum, [&] {
    out.write_byte_at(position++, checksum);
    out.flush();
  });

  input.bytes.reset();
  output->commit();
  if (settings.verbose == 1) {
    console.write_line(messages::finished);
  }
}

}  // namespace vorlenka
