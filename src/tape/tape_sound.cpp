/*
 * Turns a tape image into the samples of a WAVE file. TapeSoundLength adds up the T-states of all
 * pulses and gaps, which gives the sample count the header has to state ahead of the samples;
 * TapeSound then makes the samples as runs of one level. Its take and finish alternate run_out,
 * which fills the buffer from the current run, with next_run, which sets up the following run
 * according to phase_. Both classes find the borders of the blocks with a BlockChain.
 */
#include "tape/tape_sound.hpp"

#include <algorithm>
#include <bit>
#include <string_view>
#include <utility>

#include "tape/tape_blocks.hpp"

namespace vorlenka {

namespace {

constexpr int pulses_a_byte = 16;

std::uint8_t* put(std::uint8_t* at, std::string_view text) {
  return std::copy(text.begin(), text.end(), at);
}

// A number of the header, low byte first, in its bytes.
std::uint8_t* put_number(std::uint8_t* at, std::int64_t value, int bytes) {
  for (int byte = 0; byte < bytes; ++byte) {
    *at++ = static_cast<std::uint8_t>((value >> (8 * byte)) & 0xFF);
  }
  return at;
}

std::int64_t pilot_pulses(std::uint8_t flag) {
  return flag < 128 ? header_pilot_pulses : data_pilot_pulses;
}

// A byte's two pulses a bit, a 1 twice as long as a 0.
std::int64_t byte_length(std::uint8_t byte) {
  // Eight 0 bits last 2 * 8 * 855 = 13680 T-states; 0xFF, with eight 1 bits, lasts twice that,
  // 27360.
  return 2 * (8 * zero_pulse + std::popcount(byte) * (one_pulse - zero_pulse));
}

}  // namespace

std::array<std::uint8_t, wave_header_size> wave_header(std::int64_t samples) {
  constexpr std::int64_t format_size = 16;
  constexpr std::int64_t pcm = 1;
  constexpr std::int64_t channels = 1;
  constexpr std::int64_t bytes_a_sample = 1;
  std::array<std::uint8_t, wave_header_size> header{};
  std::uint8_t* at = put(header.data(), "RIFF");
  at = put_number(at, wave_file_size(samples) - 8, 4);
  at = put(at, "WAVEfmt ");
  at = put_number(at, format_size, 4);
  at = put_number(at, pcm, 2);
  at = put_number(at, channels, 2);
  at = put_number(at, samples_per_second, 4);
  at = put_number(at, samples_per_second * bytes_a_sample, 4);
  at = put_number(at, bytes_a_sample, 2);
  at = put_number(at, 8 * bytes_a_sample, 2);
  at = put(at, "data");
  // The data size leaves out the pad byte, which the RIFF size counts: 3 samples give 3 here and
  // 48 - 8 = 40 there.
  put_number(at, samples, 4);
  return header;
}

// Names the part of the chain a byte belongs to. After a refused length word each further byte is
// broken too, as nothing tells where another block would start.
BlockChain::Byte BlockChain::next(std::uint8_t byte) {
  if (broken_) {
    return Byte::broken;
  }
  if (in_block_ && left_ > 0) {
    --left_;
    return std::exchange(at_flag_, false) ? Byte::flag : Byte::contents;
  }
  in_block_ = false;
  if (word_bytes_ == 0) {
    low_ = byte;
    word_bytes_ = 1;
    return Byte::length_word;
  }
  word_bytes_ = 0;
  const std::int64_t size = block_size_at(low_, byte);
  if (size == 0) {
    broken_ = true;
    return Byte::broken;
  }
  left_ = size - length_word_size;
  in_block_ = true;
  at_flag_ = true;
  return Byte::length_word;
}

// The block 02 00 FF FF adds 3223 * 2168 + 667 + 735 for pilot and syncs, 2 * 27360 for its two
// bytes and 3500000 for the gap: 10543586 T-states, about 132849 samples.
void TapeSoundLength::take(std::span<const std::uint8_t> tape) {
  for (const std::uint8_t byte : tape) {
    const BlockChain::Byte kind = chain_.next(byte);
    if (kind == BlockChain::Byte::flag) {
      t_ += pilot_pulses(byte) * pilot_pulse + first_sync_pulse + second_sync_pulse;
    }
    if (kind == BlockChain::Byte::flag || kind == BlockChain::Byte::contents) {
      t_ += byte_length(byte);
    }
    if (chain_.block_ended()) {
      t_ += gap_after_block;
    }
  }
}

TapeSound::TapeSound(std::int64_t samples) : buffer_(buffer_size), samples_(samples) {
  const auto header = wave_header(samples);
  std::copy(header.begin(), header.end(), buffer_.begin());
  used_ = header.size();
}

std::size_t TapeSound::take(std::span<const std::uint8_t> tape) {
  std::size_t taken = 0;
  // run_out comes first, so that a run cut off by a full buffer is completed before next_run
  // replaces it.
  while (run_out() && next_run(tape, taken)) {
  }
  return taken;
}

bool TapeSound::finish() {
  std::size_t taken = 0;
  while (run_out()) {
    // Given no bytes, next_run fails just where it needs one, so the last edge and the gap are
    // still made.
    if (!next_run({}, taken)) {
      if (samples_ % 2 != 0 && !padded_) {
        // The last sample may have filled the buffer exactly; the pad byte then waits for the next
        // call.
        if (full()) {
          return false;
        }
        buffer_[used_++] = silent_level;
        padded_ = true;
      }
      return true;
    }
  }
  return false;
}

// Puts the current run's samples in the buffer; false when it filled first.
bool TapeSound::run_out() {
  const auto length = static_cast<std::size_t>(
      std::min<std::int64_t>(run_end_ - made_, static_cast<std::int64_t>(buffer_.size() - used_)));
  std::fill_n(buffer_.begin() + static_cast<std::ptrdiff_t>(used_), length, run_level_);
  used_ += length;
  made_ += static_cast<std::int64_t>(length);
  return made_ == run_end_;
}

// Starts the next run of one level; false when that needs bytes the tape has not given yet.
bool TapeSound::next_run(std::span<const std::uint8_t> tape, std::size_t& taken) {
  switch (phase_) {
    case Phase::lead_in:
      run_to(lead_in_length, silent_level);
      phase_ = Phase::between;
      return true;
    case Phase::between:
      return take_flag(tape, taken);
    case Phase::pilot:
      pulse(pilot_pulse);
      if (--pilot_left_ == 0) {
        phase_ = Phase::first_sync;
      }
      return true;
    case Phase::first_sync:
      pulse(first_sync_pulse);
      phase_ = Phase::second_sync;
      return true;
    case Phase::second_sync:
      pulse(second_sync_pulse);
      phase_ = Phase::bits;
      return true;
    case Phase::bits:
      return next_bit(tape, taken);
    case Phase::last_edge:
      // The gap runs from the block's last pulse, the last edge within it.
      run_to(t_ - last_edge_length + gap_after_block, silent_level);
      phase_ = Phase::between;
      return true;
  }
  return false;
}

// Takes the length word and the flag of the next block, and starts its pilot.
bool TapeSound::take_flag(std::span<const std::uint8_t> tape, std::size_t& taken) {
  while (taken < tape.size()) {
    const std::uint8_t byte = tape[taken++];
    const BlockChain::Byte kind = chain_.next(byte);
    if (kind == BlockChain::Byte::flag) {
      byte_ = byte;
      pulses_left_ = pulses_a_byte;
      pilot_left_ = pilot_pulses(byte);
      high_ = true;
      phase_ = Phase::pilot;
      // The first pilot pulse starts here, so Phase::pilot makes the rest: 3222 of a data block's
      // 3223.
      pulse(pilot_pulse);
      --pilot_left_;
      return true;
    }
    if (kind == BlockChain::Byte::broken) {
      taken = tape.size();  // nothing more can be sounded
    }
  }
  return false;
}

// The next pulse of the block's bits, from the top of each byte; after the
// last, the other level for the last edge.
bool TapeSound::next_bit(std::span<const std::uint8_t> tape, std::size_t& taken) {
  if (pulses_left_ == 0) {
    // Asked before the tape is looked at, so the last block gets its last edge although no byte
    // follows it.
    if (chain_.block_ended()) {
      run_to(t_ + last_edge_length, high_ ? high_level : low_level);
      phase_ = Phase::last_edge;
      return true;
    }
    if (taken == tape.size()) {
      return false;
    }
    byte_ = tape[taken++];
    (void)chain_.next(byte_);
    pulses_left_ = pulses_a_byte;
  }
  // Two pulses share a bit: 16 and 15 left give bit 7, 2 and 1 left give bit 0.
  const int bit = (pulses_left_ - 1) / 2;
  --pulses_left_;
  pulse(((byte_ >> bit) & 1) != 0 ? one_pulse : zero_pulse);
  return true;
}

void TapeSound::pulse(std::int64_t length) {
  run_to(t_ + length, high_ ? high_level : low_level);
  high_ = !high_;
}

void TapeSound::run_to(std::int64_t t, std::uint8_t level) {
  run_end_ = sample_at(t);
  run_level_ = level;
  t_ = t;
}

}  // namespace vorlenka
