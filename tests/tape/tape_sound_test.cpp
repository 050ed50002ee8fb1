#include "tape/tape_sound.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vorlenka {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The whole sound file of a tape image, its bytes given piece_size at a time.
Bytes sound_file(const Bytes& tape, std::size_t piece_size) {
  TapeSoundLength length;
  length.take(tape);
  EXPECT_TRUE(length.whole());
  TapeSound sound(length.samples());
  Bytes file;
  const auto empty_into_file = [&] {
    file.insert(file.end(), sound.bytes().begin(), sound.bytes().end());
    sound.empty();
  };
  for (std::size_t at = 0; at < tape.size(); at += piece_size) {
    std::span<const std::uint8_t> piece =
        std::span(tape).subspan(at, std::min(piece_size, tape.size() - at));
    while (!piece.empty()) {
      piece = piece.subspan(sound.take(piece));
      if (sound.full()) {
        empty_into_file();
      }
    }
  }
  while (!sound.finish()) {
    empty_into_file();
  }
  empty_into_file();
  EXPECT_TRUE(sound.as_announced());
  return file;
}

// A level and the sample it starts at.
struct LevelRun {
  std::int64_t start;
  std::uint8_t level;
  bool operator==(const LevelRun&) const = default;
};

std::vector<LevelRun> runs_of(const Bytes& file, std::int64_t samples) {
  std::vector<LevelRun> runs;
  for (std::int64_t sample = 0; sample < samples; ++sample) {
    const std::uint8_t level = file[static_cast<std::size_t>(44 + sample)];
    if (runs.empty() || runs.back().level != level) {
      runs.push_back({sample, level});
    }
  }
  return runs;
}

TEST(TapeSound, ALevelChangesAtTheSampleNearestItsTState) {
  const struct {
    std::int64_t t;
    std::int64_t sample;
  } cases[] = {{0, 0},
               {39, 0},
               {40, 1},
               {2499, 31},
               {2500, 32},  // 31.5 samples exactly: half up
               {3'500'000, 44'100},
               {126'000'000'000, 1'587'600'000}};  // ten hours, to the sample
  for (const auto& c : cases) {
    EXPECT_EQ(sample_at(c.t), c.sample) << c.t;
  }
}

// From the rule: 500 ms of silence; the pilot (3223 pulses for a flag of 128
// and up, 8063 below), the two syncs, each bit's two pulses from the top, the
// first pulse high and each one the other level; 1 ms at the other level
// after the last; silence to 1000 ms after the block. Each row is a run of
// the samples: its number among the runs, the sample it starts at, its level.
TEST(TapeSound, OneShortBlockSoundsAtTheSamplesOfTheRule) {
  const struct {
    Bytes tape;
    std::int64_t samples;
    std::size_t runs;
    std::vector<std::pair<std::size_t, LevelRun>> some_runs;
  } cases[] = {
      {{0x03, 0x00, 0xFF, 0xA5, 0x5A},
       155072,
       3276,
       {{0, {0, 128}},
        {1, {22050, 224}},
        {2, {22077, 32}},
        {3, {22105, 224}},
        {3223, {110065, 224}},  // the last pilot pulse
        {3224, {110092, 32}},   // the syncs
        {3225, {110100, 224}},
        {3226, {110110, 32}},  // 0xFF: ones
        {3227, {110131, 224}},
        {3228, {110153, 32}},
        {3229, {110174, 224}},
        {3230, {110196, 32}},
        {3272, {110950, 32}},  // 0x5A's last bit, a 0
        {3273, {110961, 224}},
        {3274, {110972, 32}},  // the last edge
        {3275, {111016, 128}}}},
      {{0x02, 0x00, 0x00, 0x00},
       286768,
       8100,
       {{1, {22050, 224}},
        {8063, {242278, 224}},
        {8064, {242305, 32}},
        {8065, {242314, 224}},
        {8066, {242323, 32}},
        {8097, {242657, 224}},
        {8098, {242668, 32}},
        {8099, {242712, 128}}}},
  };
  for (const auto& c : cases) {
    const Bytes file = sound_file(c.tape, c.tape.size());
    ASSERT_EQ(file.size(), static_cast<std::size_t>(44 + c.samples));
    const std::vector<LevelRun> runs = runs_of(file, c.samples);
    EXPECT_EQ(runs.size(), c.runs);
    for (const auto& [index, run] : c.some_runs) {
      ASSERT_LT(index, runs.size());
      EXPECT_EQ(runs[index], run) << index;
    }
  }
}

TEST(TapeSound, TheHeaderIsRiffWavePcmMono8Bit44100WithTheSizes) {
  const Bytes file = sound_file({0x03, 0x00, 0xFF, 0xA5, 0x5A}, 5);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 44),
            (Bytes{0x52, 0x49, 0x46, 0x46, 0xE4, 0x5D, 0x02, 0x00, 0x57, 0x41, 0x56,
                   0x45, 0x66, 0x6D, 0x74, 0x20, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00,
                   0x01, 0x00, 0x44, 0xAC, 0x00, 0x00, 0x44, 0xAC, 0x00, 0x00, 0x01,
                   0x00, 0x08, 0x00, 0x64, 0x61, 0x74, 0x61, 0xC0, 0x5D, 0x02, 0x00}));
  // An odd number of samples (286983) is followed by a pad byte, which the RIFF size counts.
  const Bytes odd = sound_file({0x03, 0x00, 0x00, 0x01, 0x01}, 5);
  EXPECT_EQ(odd.size(), 44U + 286983U + 1U);
  EXPECT_EQ(Bytes(odd.begin() + 4, odd.begin() + 8), (Bytes{0x2C, 0x61, 0x04, 0x00}));
  EXPECT_EQ(Bytes(odd.begin() + 40, odd.begin() + 44), (Bytes{0x07, 0x61, 0x04, 0x00}));
}

// However the bytes come, the sound is the same; the next block starts 1000
// ms after the last pulse of the one before.
TEST(TapeSound, TheSoundDoesNotDependOnHowTheBytesCome) {
  const Bytes tape = {0x03, 0x00, 0xFF, 0xA5, 0x5A, 0x02, 0x00, 0x00, 0x00};
  const Bytes whole = sound_file(tape, tape.size());
  EXPECT_EQ(sound_file(tape, 1), whole);
  EXPECT_EQ(sound_file(tape, 4), whole);
  const std::vector<LevelRun> runs = runs_of(whole, static_cast<std::int64_t>(whole.size()) - 44);
  ASSERT_GT(runs.size(), 3277U);
  EXPECT_EQ(runs[3275], (LevelRun{111016, 128}));
  EXPECT_EQ(runs[3276], (LevelRun{155072, 224}));
}

TEST(TapeSound, OnlyWholeBlocksAreATape) {
  const struct {
    Bytes tape;
    bool whole;
  } cases[] = {{{}, true},
               {{0x02, 0x00, 0xFF, 0xFF}, true},
               {{0x02}, false},
               {{0x02, 0x00, 0xFF}, false},
               {{0x01, 0x00, 0xFF}, false},
               {{0x02, 0x00, 0xFF, 0xFF, 0x00, 0x00}, false}};
  for (const auto& c : cases) {
    TapeSoundLength length;
    length.take(c.tape);
    EXPECT_EQ(length.whole(), c.whole) << c.tape.size();
  }
  // A file of 4 GiB at most: 4294967252 samples and the 44-byte header; one more sample
  // brings a pad byte too.
  EXPECT_TRUE(fits_in_wave(4'294'967'252));
  EXPECT_FALSE(fits_in_wave(4'294'967'253));
}

}  // namespace
}  // namespace vorlenka
