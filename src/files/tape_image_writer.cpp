#include "files/tape_image_writer.hpp"

#include <array>
#include <memory>
#include <span>

#include "console/messages.hpp"
#include "files/output_file.hpp"
#include "tape/tape_blocks.hpp"

namespace vorlenka {

namespace {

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

// The header block of an input item, in two stages: its payload, then the
// block around it with the checksum.
TapeBytes made_header(const InputItem& item, Progress& progress) {
  std::array<std::uint8_t, header_payload_size> payload{};
  (void)progress.stage(messages::progress_header, [&] {
    payload = header_payload(code_header(item.name, item.data.length(), item.load_address));
    return Stop();
  });
  TapeBytes header;
  (void)progress.stage(messages::progress_checksum, [&] {
    header = block(header_flag, payload);
    return Stop();
  });
  return header;
}

// The bytes the pieces that the run makes take: a copied file is measured as it is copied.
std::int64_t made_length(const TapePiece& piece) {
  if (const auto* bytes = std::get_if<MadeBytes>(&piece)) {
    return static_cast<std::int64_t>(bytes->bytes.size());
  }
  if (const auto* input = std::get_if<InputItem>(&piece)) {
    return item_size(input->data.length());
  }
  if (const auto* file = std::get_if<FileItem>(&piece)) {
    return item_size(file->data.length());
  }
  if (const auto* block = std::get_if<FileBlock>(&piece)) {
    return block_size(block->data.length());
  }
  if (const auto* tape = std::get_if<HeldTape>(&piece)) {
    return tape->tape.length();
  }
  return 0;
}

// The file a piece reads from the run's held files, if any: the output must be none of them.
const MeasuredFile* held_file(const TapePiece& piece) {
  if (const auto* input = std::get_if<InputItem>(&piece)) {
    return &input->data;
  }
  if (const auto* file = std::get_if<FileItem>(&piece)) {
    return &file->data;
  }
  if (const auto* block = std::get_if<FileBlock>(&piece)) {
    return &block->data;
  }
  if (const auto* tape = std::get_if<HeldTape>(&piece)) {
    return &tape->tape;
  }
  return nullptr;
}

OutputFile::Request output_request(const TapeJob& job) {
  OutputFile::Request request{
      .typed_name = job.output, .append = job.append, .inputs = {}, .item_length = 0};
  for (const TapePiece& piece : job.pieces) {
    request.item_length += made_length(piece);
    if (const MeasuredFile* file = held_file(piece)) {
      request.inputs.push_back(file->facts());
    }
  }
  return request;
}

// Where the pieces' blocks go, in tape order: bytes the tape format made, and
// the contents of a tape image copied in whole.
class TapeSink {
 public:
  virtual ~TapeSink() = default;
  virtual Stop write(std::span<const std::uint8_t> bytes) = 0;
  virtual Stop copy_in(platform::OpenFile& source, std::int64_t length) = 0;
};

// The blocks as the tape image holds them: the output's new contents.
class TapeImageSink final : public TapeSink {
 public:
  explicit TapeImageSink(OutputFile& output) : output_(output) {}
  Stop write(std::span<const std::uint8_t> bytes) override { return output_.write(bytes); }
  Stop copy_in(platform::OpenFile& source, std::int64_t length) override {
    return output_.copy_in(source, length);
  }

 private:
  OutputFile& output_;
};

// Writes the pieces one after another into the sink.
class PieceWriter {
 public:
  PieceWriter(TapeSink& output, platform::FileSystem& files, Progress& progress,
              const std::vector<TapeBytes>& headers)
      : output_(output), files_(files), progress_(progress), next_header_(headers.begin()) {}

  Stop operator()(const CopiedFile& piece) {
    return progress_.stage(piece.stage, [&] {
      MeasuredFile file;
      VORLENKA_TRY(MeasuredFile::open(files_, piece.typed_name, file));
      VORLENKA_TRY(output_.copy_in(file.handle(), file.length()));
      return file.check_nothing_beyond();
    });
  }

  Stop operator()(const MadeBytes& piece) {
    return progress_.stage(piece.stage, [&] { return output_.write(piece.bytes); });
  }

  Stop operator()(const FileBlock& piece) {
    return progress_.stage(piece.stage, [&] {
      BlockParts block(piece.flag, piece.data.length());
      TapeBytes data;
      VORLENKA_TRY(piece.data.read_whole(data));
      VORLENKA_TRY(output_.write(block.front()));
      VORLENKA_TRY(output_.write(block.payload(data)));
      VORLENKA_TRY(output_.write(block.last()));
      piece.data.close();
      return Stop();
    });
  }

  Stop operator()(const HeldTape& piece) {
    return progress_.stage(piece.stage, [&] {
      VORLENKA_TRY(output_.copy_in(piece.tape.handle(), piece.tape.length()));
      VORLENKA_TRY(piece.tape.check_nothing_beyond());
      piece.tape.close();
      return Stop();
    });
  }

  Stop operator()(const InputItem& piece) {
    const TapeBytes& header = *next_header_++;
    VORLENKA_TRY(
        progress_.stage(messages::progress_write_header, [&] { return output_.write(header); }));
    BlockParts data_block(data_flag, piece.data.length());
    VORLENKA_TRY(progress_.stage(messages::progress_prefix,
                                 [&] { return output_.write(data_block.front()); }));
    VORLENKA_TRY(progress_.stage(messages::progress_data, [&] {
      TapeBytes data;
      const Stop read = piece.data.read_whole(data);
      return read ? read : output_.write(data_block.payload(data));
    }));
    return progress_.stage(messages::progress_data_checksum,
                           [&] { return output_.write(data_block.last()); });
  }

  Stop operator()(const FileItem& piece) {
    return progress_.stage(piece.stage, [&] {
      TapeBytes data;
      VORLENKA_TRY(piece.data.read_whole(data));
      VORLENKA_TRY(output_.write(
          item(code_header(piece.name, piece.data.length(), piece.load_address), data)));
      piece.data.close();
      return Stop();
    });
  }

 private:
  TapeSink& output_;
  platform::FileSystem& files_;
  Progress& progress_;
  std::vector<TapeBytes>::const_iterator next_header_;
};

}  // namespace

Stop write_tape_image(const TapeJob& job, platform::FileSystem& files, Console& console) {
  Progress progress(console, job.verbose);
  std::vector<TapeBytes> headers;  // of the input items, in their order
  for (const TapePiece& piece : job.pieces) {
    if (const auto* input = std::get_if<InputItem>(&piece)) {
      headers.push_back(made_header(*input, progress));
    }
  }

  std::unique_ptr<OutputFile> output;
  VORLENKA_TRY(OutputFile::open(files, output_request(job), output));
  TapeImageSink sink(*output);
  PieceWriter writer(sink, files, progress, headers);
  for (const TapePiece& piece : job.pieces) {
    VORLENKA_TRY(std::visit(writer, piece));
  }

  for (const TapePiece& piece : job.pieces) {
    if (const auto* input = std::get_if<InputItem>(&piece)) {
      input->data.close();
    }
  }
  VORLENKA_TRY(output->commit());
  if (job.verbose) {
    console.write_line(messages::finished);
  }
  return {};
}

}  // namespace vorlenka
