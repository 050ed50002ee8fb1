#pragma once

#include <cstdint>
#include <span>

#include "files/output_file.hpp"
#include "files/tape_sink.hpp"
#include "tape/tape_sound.hpp"

namespace vorlenka {

// A sink that reads the tape images copied in, in pieces, and hands their
// bytes on as the format's own.
class ReadingSink : public TapeSink {
 public:
  Stop copy_in(platform::OpenFile& source, std::int64_t length) final;
};

// Measures the sound of the blocks that pass: its number of samples.
class SoundLengthSink final : public ReadingSink {
 public:
  Stop write(std::span<const std::uint8_t> bytes) override {
    length_.take(bytes);
    return {};
  }
  bool whole() const { return length_.whole(); }
  std::int64_t samples() const { return length_.samples(); }

 private:
  TapeSoundLength length_;
};

// Writes the sound of the blocks that pass into the audio file's new
// contents, in large writes from a buffer of fixed size.
class SoundSink final : public ReadingSink {
 public:
  // samples: what a SoundLengthSink measured of the same blocks.
  SoundSink(OutputFile& audio, std::int64_t samples) : audio_(audio), sound_(samples) {}
  Stop write(std::span<const std::uint8_t> bytes) override;
  // After the last block: the sound's end, written; a sound that came out of
  // another length than measured was made of files that changed meanwhile.
  Stop finish();

 private:
  Stop write_out();

  OutputFile& audio_;
  TapeSound sound_;
};

}  // namespace vorlenka
