// pasmo, a Z80 assembler with its own TAP writer, as a second writer: one CODE item made from
// ORG and INCBIN must come out byte for byte as the real binary writes it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/scratch.hpp"

namespace {

using vorlenka::testing::Bytes;
using vorlenka::testing::run_in;
using vorlenka::testing::ScratchDirectory;

class PasmoWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(VORLENKA_PASMO, X_OK) == 0) {
      return;
    }
    if (vorlenka::testing::in_ci()) {
      FAIL() << "pasmo not found (\"" VORLENKA_PASMO "\"), but CI installs it";
    }
    GTEST_SKIP() << "pasmo not found when configuring; install the Debian package pasmo";
  }

  ScratchDirectory dir_;
};

// Names are upper case because the program upper-cases its command line and pasmo keeps case.
// pasmo is no reference for an empty input, an item that ends past 65535 or more than 65533
// bytes, so the table has none.
TEST_F(PasmoWriter, WritesTheSameBytesForOneCodeItem) {
  const struct {
    std::string name;
    unsigned address;
    std::size_t size;
  } cases[] = {
      {"A", 32768, 1},        {"ABC", 49152, 3},           {"GAME.BIN", 23760, 255},
      {"B256", 30000, 256},   {"ABCDEFGHIJ", 16384, 6912}, {"LONGERNAME12", 40000, 1000},
      {"HIGH", 49152, 16383}, {"TOP", 65534, 1},           {"MAX", 1, 65533},
      {"9", 16383, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes input(c.size);
    for (std::size_t i = 0; i < c.size; ++i) {
      input[i] = static_cast<unsigned char>(i * 151 + 7);
    }
    dir_.write("in.bin", input);
    dir_.write("src.asm", "ORG " + std::to_string(c.address) + "\nINCBIN \"in.bin\"\n");
    const auto theirs =
        run_in(dir_.path(), VORLENKA_PASMO, {"--tap", "--name", c.name, "src.asm", "pasmo.tap"});
    ASSERT_EQ(theirs.status, 0) << theirs.output;
    const auto ours =
        run_in(dir_.path(), vorlenka::testing::program_under_test(VORLENKA_BINARY),
               {"in.bin", "ours.tap", "-s" + c.name, "-a" + std::to_string(c.address)});
    ASSERT_EQ(ours.status, 0) << ours.output;
    const Bytes ours_tape = dir_.read("ours.tap");
    const Bytes pasmo_tape = dir_.read("pasmo.tap");
    EXPECT_EQ(ours_tape.size(), c.size + 25);
    EXPECT_TRUE(ours_tape == pasmo_tape)
        << vorlenka::testing::first_difference(ours_tape, pasmo_tape);
  }
}

}  // namespace
