#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vorlenka {

// The sound of a tape as a Spectrum's loader hears it, written as a RIFF WAVE
// file: PCM, mono, 8-bit unsigned samples, 44100 a second. Time is counted
// in whole T-states of the Spectrum's 3.5 MHz clock from the start of the
// sound, and each level change falls on the sample nearest its T-state, so
// no rounding adds up however long the tape is.
inline constexpr std::int64_t t_states_per_second = 3'500'000;
inline constexpr std::int64_t samples_per_second = 44'100;

// The sample at which a level change at T-state t falls: t in samples, rounded half up.
constexpr std::int64_t sample_at(std::int64_t t) {
  return (t * samples_per_second * 2 + t_states_per_second) / (t_states_per_second * 2);
}

// The sound's levels: the two of the pulses, and silence between the blocks.
inline constexpr std::uint8_t high_level = 224;
inline constexpr std::uint8_t low_level = 32;
inline constexpr std::uint8_t silent_level = 128;

// The pulses of a block, in T-states. A block is the bytes after its length
// word: its flag, its payload and its checksum.
inline constexpr std::int64_t pilot_pulse = 2168;
inline constexpr std::int64_t header_pilot_pulses = 8063;  // flag below 128
inline constexpr std::int64_t data_pilot_pulses = 3223;
inline constexpr std::int64_t first_sync_pulse = 667;
inline constexpr std::int64_t second_sync_pulse = 735;
inline constexpr std::int64_t zero_pulse = 855;  // a bit is two pulses
inline constexpr std::int64_t one_pulse = 1710;
// Silence before the first block; after each block's last pulse, the other
// level for its last edge, then silence until the gap's end.
inline constexpr std::int64_t lead_in_length = t_states_per_second / 2;
inline constexpr std::int64_t last_edge_length = t_states_per_second / 1000;
inline constexpr std::int64_t gap_after_block = t_states_per_second;

// The file: a 44-byte header, the samples, and a pad byte behind an odd
// number of them, as RIFF chunks are word-aligned.
inline constexpr std::int64_t wave_header_size = 44;
constexpr std::int64_t wave_file_size(std::int64_t samples) {
  return wave_header_size + samples + samples % 2;
}
// At most 4 GiB, which keeps the RIFF size (the file's length after its first
// 8 bytes) within its 32 bits.
inline constexpr std::int64_t largest_wave_file = std::int64_t{1} << 32;
constexpr bool fits_in_wave(std::int64_t samples) {
  return wave_file_size(samples) <= largest_wave_file;
}
std::array<std::uint8_t, wave_header_size> wave_header(std::int64_t samples);

// Follows a tape image's chain of blocks a byte at a time: each length word,
// then the block it counts, whose first byte is the flag.
class BlockChain {
 public:
  enum class Byte : std::uint8_t { length_word, flag, contents, broken };
  Byte next(std::uint8_t byte);
  // Whether the last byte taken was its block's last.
  bool block_ended() const { return in_block_ && left_ == 0; }
  // Whether the bytes so far are whole blocks.
  bool whole() const { return !broken_ && (in_block_ ? left_ == 0 : word_bytes_ == 0); }

 private:
  std::uint8_t low_ = 0;
  int word_bytes_ = 0;
  bool in_block_ = false;
  bool at_flag_ = false;
  bool broken_ = false;
  std::int64_t left_ = 0;  // of the block being taken
};

// The number of samples of a tape image's sound, from its bytes as they come.
class TapeSoundLength {
 public:
  void take(std::span<const std::uint8_t> tape);
  // Whether the bytes taken are whole blocks, as a tape image is.
  bool whole() const { return chain_.whole(); }
  std::int64_t samples() const { return sample_at(t_); }

 private:
  BlockChain chain_;
  std::int64_t t_ = lead_in_length;
};

// Makes the sound file of a tape image, its bytes taken as they come, in a
// buffer of fixed size that the caller empties each time it is full. The
// header comes first; it tells the number of samples, which must be known
// before: a TapeSoundLength of the same bytes says it.
class TapeSound {
 public:
  static constexpr std::size_t buffer_size = std::size_t{256} * 1024;

  explicit TapeSound(std::int64_t samples);

  // Sounds the front of tape until the buffer is full or all of it is
  // taken, and returns the number of bytes taken.
  std::size_t take(std::span<const std::uint8_t> tape);
  // After the last byte: ends the sound, until the buffer is full. True once
  // the file is complete; false when it is to be called again once emptied.
  bool finish();
  // Whether the sound came out as long as the header says, of whole blocks.
  bool as_announced() const { return chain_.whole() && made_ == samples_; }

  std::span<const std::uint8_t> bytes() const { return std::span(buffer_).first(used_); }
  bool full() const { return used_ == buffer_.size(); }
  void empty() { used_ = 0; }

 private:
  enum class Phase : std::uint8_t {
    lead_in,
    between,
    pilot,
    first_sync,
    second_sync,
    bits,
    last_edge
  };

  bool run_out();
  bool next_run(std::span<const std::uint8_t> tape, std::size_t& taken);
  bool take_flag(std::span<const std::uint8_t> tape, std::size_t& taken);
  bool next_bit(std::span<const std::uint8_t> tape, std::size_t& taken);
  void pulse(std::int64_t length);
  void run_to(std::int64_t t, std::uint8_t level);

  std::vector<std::uint8_t> buffer_;
  std::size_t used_ = 0;
  std::int64_t samples_;
  std::int64_t made_ = 0;     // samples put in the buffer so far
  std::int64_t run_end_ = 0;  // the sample the current level lasts until
  std::uint8_t run_level_ = silent_level;
  std::int64_t t_ = 0;  // the T-state the current run ends at
  Phase phase_ = Phase::lead_in;
  BlockChain chain_;
  bool high_ = true;  // the level of the next pulse
  std::int64_t pilot_left_ = 0;
  std::uint8_t byte_ = 0;  // the block's byte being sounded
  int pulses_left_ = 0;    // of byte_, two a bit
  bool padded_ = false;
};

}  // namespace vorlenka
