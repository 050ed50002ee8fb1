#include "files/tape_image_writer.hpp"

#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <span>

#include "console/messages.hpp"
#include "files/audio_sinks.hpp"
#include "files/output_file.hpp"
#include "files/tape_sink.hpp"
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

template <std::size_t count>
void append(TapeBytes& bytes, const std::array<std::uint8_t, count>& more) {
  bytes.insert(bytes.end(), more.begin(), more.end());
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

// What the writers of one run share: the headers of the input items, in
// their order, and the files copied in whole, opened by the first writer and
// held open until the run ends, so that every writer copies the same file.
struct WriterShare {
  std::vector<TapeBytes> headers;
  std::deque<MeasuredFile> copied;
};

// Writes the pieces one after another into the sink. The last writer of a
// run closes each item's file once its blocks are written.
class PieceWriter {
 public:
  PieceWriter(TapeSink& output, platform::FileSystem& files, Progress& progress, WriterShare& share,
              bool last)
      : output_(output),
        files_(files),
        progress_(progress),
        share_(share),
        next_header_(share.headers.begin()),
        last_(last) {}

  Stop operator()(const CopiedFile& piece) {
    return progress_.stage(piece.stage, [&] {
      if (next_copied_ == share_.copied.size()) {
        VORLENKA_TRY(MeasuredFile::open(files_, piece.typed_name, share_.copied.emplace_back()));
      }
      MeasuredFile& file = share_.copied[next_copied_++];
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
      done_with(piece.data);
      return Stop();
    });
  }

  Stop operator()(const HeldTape& piece) {
    return progress_.stage(piece.stage, [&] {
      VORLENKA_TRY(output_.copy_in(piece.tape.handle(), piece.tape.length()));
      VORLENKA_TRY(piece.tape.check_nothing_beyond());
      done_with(piece.tape);
      return Stop();
    });
  }

  // The item is put together in one buffer, the data read straight into its
  // place, and goes out in one write: no copy of the data, no pieces.
  Stop operator()(const InputItem& piece) {
    TapeBytes item;
    // An output that refuses its first write does so here, at the header.
    VORLENKA_TRY(progress_.stage(messages::progress_write_header, [&] {
      item.reserve(static_cast<std::size_t>(item_size(piece.data.length())));
      const TapeBytes& header = *next_header_++;
      item.assign(header.begin(), header.end());
      return output_.write({});
    }));
    BlockParts data_block(data_flag, piece.data.length());
    (void)progress_.stage(messages::progress_prefix, [&] {
      append(item, data_block.front());
      return Stop();
    });
    VORLENKA_TRY(progress_.stage(messages::progress_data, [&] {
      const std::size_t data_at = item.size();
      const Stop read = piece.data.read_whole(item);
      if (!read) {
        (void)data_block.payload(std::span(item).subspan(data_at));
      }
      return read;
    }));
    return progress_.stage(messages::progress_data_checksum, [&] {
      append(item, data_block.last());
      return output_.write(item);
    });
  }

  Stop operator()(const FileItem& piece) {
    return progress_.stage(piece.stage, [&] {
      TapeBytes data;
      VORLENKA_TRY(piece.data.read_whole(data));
      VORLENKA_TRY(output_.write(
          item(code_header(piece.name, piece.data.length(), piece.load_address), data)));
      done_with(piece.data);
      return Stop();
    });
  }

 private:
  // Only the last writer closes a file: the ones before leave it for the next.
  void done_with(MeasuredFile& file) const {
    if (last_) {
      file.close();
    }
  }

  TapeSink& output_;
  platform::FileSystem& files_;
  Progress& progress_;
  WriterShare& share_;
  std::vector<TapeBytes>::const_iterator next_header_;
  std::size_t next_copied_ = 0;
  bool last_;
};

Stop write_pieces(const TapeJob& job, PieceWriter& writer) {
  for (const TapePiece& piece : job.pieces) {
    VORLENKA_TRY(std::visit(writer, piece));
  }
  return {};
}

// In append mode the blocks already on the tape, which the audio sounds
// first: the output, held open while the audio is written.
Stop open_old_blocks(const TapeJob& job, platform::FileSystem& files,
                     std::optional<MeasuredFile>& old) {
  if (!job.append) {
    return {};
  }
  LocatedFile located;
  VORLENKA_TRY(locate_file(files, job.output, located).about(job.output));
  if (located.facts.exists) {
    VORLENKA_TRY(MeasuredFile::open(files, job.output, old.emplace()));
  }
  return {};
}

// Sends the whole tape into the sink, quietly: the old blocks, then the pieces.
Stop sound_tape(const TapeJob& job, platform::FileSystem& files, Console& console,
                WriterShare& share, std::optional<MeasuredFile>& old, TapeSink& sink) {
  if (old) {
    VORLENKA_TRY(sink.copy_in(old->handle(), old->length()).about(job.output));
    VORLENKA_TRY(old->check_nothing_beyond());
  }
  Progress quiet(console, false);
  PieceWriter writer(sink, files, quiet, share, false);
  return write_pieces(job, writer);
}

OutputFile::Request audio_request(const TapeJob& job) {
  OutputFile::Request request = output_request(job);
  request.typed_name = job.audio;
  request.append = false;
  request.item_length = 0;  // a sound file is not held to a tape's length
  return request;
}

// The output whose old blocks the audio sounded, and their length then.
struct SoundedOutput {
  platform::FileFacts facts;
  std::int64_t length = 0;
};

// The audio's new contents, complete and waiting to be committed, and the
// output whose old blocks it sounded, if any. A tape whose sound would not fit
// in a sound file is refused before anything is written.
Stop write_audio(const TapeJob& job, platform::FileSystem& files, Console& console,
                 Progress& progress, WriterShare& share, std::unique_ptr<OutputFile>& audio,
                 std::optional<SoundedOutput>& sounded_old) {
  std::optional<MeasuredFile> old;
  VORLENKA_TRY(open_old_blocks(job, files, old));
  if (old) {
    sounded_old = SoundedOutput{.facts = old->facts(), .length = old->length()};
  }
  SoundLengthSink length;
  VORLENKA_TRY(sound_tape(job, files, console, share, old, length));
  if (!length.whole()) {
    return raise_failure(Failure::path_file_access_error).about(job.output);
  }
  if (!fits_in_wave(length.samples())) {
    console.write_message(messages::audio_too_long);
    return end_run(ExitStatus::error);
  }
  return progress.stage(messages::progress_audio, [&] {
    VORLENKA_TRY(OutputFile::open(files, audio_request(job), audio));
    SoundSink sound(*audio, length.samples());
    VORLENKA_TRY(sound_tape(job, files, console, share, old, sound));
    return sound.finish().about(job.audio);
  });
}

// The old blocks the audio sounded are those the tape holds: the output the
// tape holds locked, once open, is still the file they came from, and no
// longer (another run replaces an output, but a program that appends in place
// changes it where it is).
Stop check_old_blocks_kept(const TapeJob& job, platform::FileSystem& files,
                           const std::optional<SoundedOutput>& sounded_old,
                           const OutputFile& output) {
  if (!sounded_old) {
    return {};
  }
  LocatedFile located;
  VORLENKA_TRY(locate_file(files, job.output, located).about(job.output));
  if (!platform::same_file(located.facts, sounded_old->facts) ||
      output.old_length() != sounded_old->length) {
    return raise_failure(Failure::permission_denied).about(job.output);
  }
  return {};
}

}  // namespace

Stop write_tape_image(const TapeJob& job, platform::FileSystem& files, Console& console) {
  Progress progress(console, job.verbose);
  WriterShare share;
  for (const TapePiece& piece : job.pieces) {
    if (const auto* input = std::get_if<InputItem>(&piece)) {
      share.headers.push_back(made_header(*input, progress));
    }
  }
  std::unique_ptr<OutputFile> audio;
  std::optional<SoundedOutput> sounded_old;
  if (!job.audio.empty()) {
    VORLENKA_TRY(write_audio(job, files, console, progress, share, audio, sounded_old));
  }

  std::unique_ptr<OutputFile> output;
  VORLENKA_TRY(OutputFile::open(files, output_request(job), output));
  VORLENKA_TRY(check_old_blocks_kept(job, files, sounded_old, *output));
  TapeImageSink sink(*output);
  PieceWriter writer(sink, files, progress, share, true);
  VORLENKA_TRY(write_pieces(job, writer));

  for (const TapePiece& piece : job.pieces) {
    if (const auto* input = std::get_if<InputItem>(&piece)) {
      input->data.close();
    }
  }
  VORLENKA_TRY(output->commit());
  // Published after the tape: a run that ends between the two leaves the tape new, the audio old.
  if (audio) {
    VORLENKA_TRY(audio->commit());
  }
  if (job.verbose) {
    console.write_line(messages::finished);
  }
  return {};
}

}  // namespace vorlenka
