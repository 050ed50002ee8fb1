#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/program_run.hpp"

namespace vorlenka {
namespace {

using testing::abc_item;
using testing::MemoryFileSystem;
using testing::run_program_on;
using Bytes = std::vector<std::uint8_t>;

const Bytes old_audio = {0x0A};

// The number of samples a sound file's data chunk says it holds.
std::int64_t samples_of(const Bytes& wave) {
  if (wave.size() < 44) {
    return -1;
  }
  return wave[40] | (wave[41] << 8) | (wave[42] << 16) | (std::int64_t{wave[43]} << 24);
}

// A tape whose sound passes 4 GiB: 190 blocks of 65535 bytes, every bit a 1.
Bytes tape_too_long_for_sound() {
  Bytes block = {0xFF, 0xFF};
  block.resize(2 + 65535, 0xFF);
  Bytes tape;
  for (int i = 0; i < 190; ++i) {
    tape.insert(tape.end(), block.begin(), block.end());
  }
  return tape;
}

// What cannot be sounded is refused before anything is written: the tape
// and the audio file stay as they were.
TEST(AudioRun, WhatCannotBeSoundedIsRefusedBeforeAnythingIsWritten) {
  const struct {
    std::string_view tail;
    std::string errors;
    std::function<void(MemoryFileSystem&)> setup = nullptr;
  } cases[] = {
      {"abc out.tap -e -wa.wav -q",
       "vorlenka: Error - Output file is not a tape image, so it cannot be written as audio.\n"},
      {"abc new.tap -pout.tap -wa.wav -q",
       "vorlenka: Error - Prepend file is not a tape image, so it cannot be written as audio.\n"},
      {"abc out.tap -wout.tap -q",
       "vorlenka: Error - You cannot use an audio file that is also the Input or Output file.\n"},
      {"game.txt new.tap -t -wmain.bin -q",
       "vorlenka: Error - You cannot use an audio file that is also the Input or Output file.\n",
       [](MemoryFileSystem& f) {
         f.add_file("game.txt", {'c', 'o', 'd', 'e', ' ', 'm', 'a', 'i', 'n', '.',
                                 'b', 'i', 'n', ' ', '3', '2', '7', '6', '8', '\n'});
         f.add_file("main.bin", {0xC9});
       }},
      {"abc out.tap -e -wa.wav -q",
       "vorlenka: Error - The tape's audio would be larger than 4 GiB.\n",
       [](MemoryFileSystem& f) { f.add_file("out.tap", tape_too_long_for_sound()); }},
  };
  for (const auto& c : cases) {
    MemoryFileSystem files;
    files.add_file("abc", {0x61, 0x62, 0x63});
    files.add_file("out.tap", {0xAA});
    files.add_file("a.wav", old_audio);
    if (c.setup) {
      c.setup(files);
    }
    const Bytes old_tape = files.contents("out.tap");
    const auto outcome = run_program_on(files, c.tail);
    EXPECT_EQ(outcome.status, ExitStatus::error) << c.tail;
    EXPECT_EQ(outcome.errors, c.errors) << c.tail;
    EXPECT_EQ(files.contents("out.tap"), old_tape) << c.tail;
    EXPECT_EQ(files.contents("a.wav"), old_audio) << c.tail;
    EXPECT_FALSE(files.exists("new.tap")) << c.tail;
    EXPECT_EQ(files.new_files_open(), 0U) << c.tail;
  }
}

// The audio file is one of the run's files: standard output into it ends the run at once.
TEST(AudioRun, StandardOutputIntoTheAudioFileDoesNothing) {
  MemoryFileSystem files;
  files.add_file("abc", {0x61, 0x62, 0x63});
  files.add_file("a.wav", old_audio);
  testing::CapturedConsole console;
  ASSERT_EQ(files.facts("a.wav", console.output_facts), Failure::none);
  const auto outcome = run_program_on(files, "abc out.tap -wa.wav", console);
  EXPECT_EQ(outcome.status, ExitStatus::error);
  EXPECT_EQ(outcome.errors,
            "vorlenka: standard output is a file this run reads or writes; nothing was done.\n");
  EXPECT_EQ(files.contents("a.wav"), old_audio);
  EXPECT_FALSE(files.exists("out.tap"));
}

// The audio holds the whole tape the run writes, the old blocks of -e first:
// its length is that of the sound of those blocks, counted from the rule.
TEST(AudioRun, TheAudioSoundsTheWholeTapeAndVerboseSaysSo) {
  MemoryFileSystem files;
  files.add_file("abc", {0x61, 0x62, 0x63});
  files.add_file("a.wav", old_audio);
  const auto fresh = run_program_on(files, "abc out.tap -v -wa.wav");
  EXPECT_EQ(fresh.status, ExitStatus::normal);
  EXPECT_EQ(files.contents("out.tap"), abc_item);
  EXPECT_EQ(samples_of(files.contents("a.wav")), 423711);
  EXPECT_EQ(files.contents("a.wav").size(), 44U + 423711U + 1U);
  EXPECT_EQ(testing::after_banner(fresh),
            (std::vector<std::string>{
                "   Input file: ABC (3 bytes)", "  Output file: OUT.TAP", "  Audio file: A.WAV",
                "Spectrum file: ABC (load at address 49152)", "", "Generating Header Block...DONE",
                "Calculating Header Checksum...DONE", "Writing Audio...DONE",
                "Writing Header Block...DONE", "Writing Block Size & Flag...DONE",
                "Writing Data...DONE", "Writing Checksum...DONE", "Finished!"}));

  files.add_file("out.tap", {0x02, 0x00, 0xFF, 0xFF});
  EXPECT_EQ(run_program_on(files, "abc out.tap -e -wa.wav").status, ExitStatus::normal);
  EXPECT_EQ(samples_of(files.contents("a.wav")), 556560);
  // -e on a missing output sounds the new items alone.
  EXPECT_EQ(run_program_on(files, "abc new.tap -e -wc.wav").status, ExitStatus::normal);
  EXPECT_EQ(samples_of(files.contents("c.wav")), 423711);
  files.add_file("pre.tap", {0x02, 0x00, 0xFF, 0xFF});
  EXPECT_EQ(run_program_on(files, "abc out.tap -ppre.tap -wb.wav -w -q").status,
            ExitStatus::normal);
  EXPECT_EQ(samples_of(files.contents("b.wav")), 556560);
}

// Another run's tape that takes the output's name after the audio sounded its
// old blocks, before this run's tape holds the output: the audio would not be
// the tape, so the run ends with the fatal report, and writes neither.
TEST(AudioRun, AnOutputReplacedAfterItsBlocksWereSoundedEndsTheRun) {
  MemoryFileSystem files;
  files.add_file("abc", {0x61, 0x62, 0x63});
  files.add_file("out.tap", {0x02, 0x00, 0xFF, 0xFF});
  files.add_file("a.wav", old_audio);
  const Bytes other_tape = {0x03, 0x00, 0xFF, 0x01, 0xFE};
  files.replace_at_lock("out.tap", other_tape, 0644);
  const auto outcome = run_program_on(files, "abc out.tap -e -wa.wav -q");
  EXPECT_EQ(outcome.status, ExitStatus::failure);
  EXPECT_EQ(outcome.errors, "vorlenka: out.tap: Permission denied\n");
  EXPECT_EQ(files.contents("out.tap"), other_tape);
  EXPECT_EQ(files.contents("a.wav"), old_audio);
  EXPECT_EQ(files.new_files_open(), 0U);
}

// Another program that appends to the output where it is, after the audio
// sounded its old blocks: the tape would hold a block the audio lacks.
TEST(AudioRun, AnOutputAppendedToAfterItsBlocksWereSoundedEndsTheRun) {
  MemoryFileSystem files;
  files.add_file("abc", {0x61, 0x62, 0x63});
  files.add_file("out.tap", {0x02, 0x00, 0xFF, 0xFF});
  files.add_file("a.wav", old_audio);
  files.append_at_lock("out.tap", {0x02, 0x00, 0xFF, 0xFF});
  const auto outcome = run_program_on(files, "abc out.tap -e -wa.wav -q");
  EXPECT_EQ(outcome.status, ExitStatus::failure);
  EXPECT_EQ(outcome.errors, "vorlenka: out.tap: Permission denied\n");
  EXPECT_EQ(files.contents("out.tap"), (Bytes{0x02, 0x00, 0xFF, 0xFF, 0x02, 0x00, 0xFF, 0xFF}));
  EXPECT_EQ(files.contents("a.wav"), old_audio);
  EXPECT_EQ(files.new_files_open(), 0U);
}

// Whichever operation fails, each file is old or complete, and the audio is
// new only with the tape: a failure between the two publications leaves the
// tape new and the audio old.
TEST(AudioRun, AFailureAnywhereLeavesTheAudioNewOnlyWithTheTape) {
  const Bytes old_tape = {0x02, 0x00, 0xFF, 0xFF};
  const auto run_failing = [&](std::size_t operation, MemoryFileSystem& files) {
    files.add_file("abc", {0x61, 0x62, 0x63});
    files.add_file("out.tap", old_tape);
    files.add_file("a.wav", old_audio);
    files.fail_operation(operation, Failure::device_io_error);
    return run_program_on(files, "abc out.tap -e -wa.wav -q").status;
  };
  MemoryFileSystem clean;
  ASSERT_EQ(run_failing(0, clean), ExitStatus::normal);
  bool saw_tape_alone = false;
  for (std::size_t operation = 1; operation <= clean.operations(); ++operation) {
    MemoryFileSystem files;
    const ExitStatus status = run_failing(operation, files);
    const bool tape_new = files.contents("out.tap") != old_tape;
    const bool audio_new = files.contents("a.wav") != old_audio;
    EXPECT_EQ(files.new_files_open(), 0U) << operation;
    if (tape_new) {
      EXPECT_EQ(files.contents("out.tap").size(), old_tape.size() + abc_item.size()) << operation;
    }
    if (audio_new) {
      EXPECT_TRUE(tape_new) << operation;
      EXPECT_EQ(samples_of(files.contents("a.wav")), 556560) << operation;
    }
    if (status != ExitStatus::normal) {
      EXPECT_EQ(status, ExitStatus::failure) << operation;
      EXPECT_FALSE(audio_new) << operation;
      saw_tape_alone = saw_tape_alone || tape_new;
    }
  }
  EXPECT_TRUE(saw_tape_alone);
}

}  // namespace
}  // namespace vorlenka
