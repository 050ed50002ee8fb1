// The tapes the real binary writes, read back with libspectrum, the tape library that Spectrum
// emulators use.
#include <gtest/gtest.h>
#include <libspectrum.h>

#include <cstdint>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "support/scratch.hpp"

namespace {

using vorlenka::testing::Bytes;
using vorlenka::testing::ScratchDirectory;

// A BASIC loader made by hand: a PROGRAM header named LOADER (autostart line 10) and the program
// 10 RANDOMIZE USR 32768.
const Bytes loader_tape = {0x13, 0x00, 0x00, 0x00, 0x4C, 0x4F, 0x41, 0x44, 0x45, 0x52, 0x20,
                           0x20, 0x20, 0x20, 0x12, 0x00, 0x0A, 0x00, 0x12, 0x00, 0x1B, 0x14,
                           0x00, 0xFF, 0x00, 0x0A, 0x0E, 0x00, 0xF9, 0xC0, 0x33, 0x32, 0x37,
                           0x36, 0x38, 0x0E, 0x00, 0x00, 0x00, 0x80, 0x00, 0x0D, 0x79};

// The blocks of loader_tape as a tape reader hands them out: without their length words.
const std::vector<Bytes> loader_blocks = {
    {0x00, 0x00, 0x4C, 0x4F, 0x41, 0x44, 0x45, 0x52, 0x20, 0x20, 0x20, 0x20, 0x12, 0x00, 0x0A, 0x00,
     0x12, 0x00, 0x1B},
    {0xFF, 0x00, 0x0A, 0x0E, 0x00, 0xF9, 0xC0, 0x33, 0x32, 0x37,
     0x36, 0x38, 0x0E, 0x00, 0x00, 0x00, 0x80, 0x00, 0x0D, 0x79}};

// Varied input bytes; from 256 bytes on, every byte value occurs.
Bytes input_of(std::size_t size) {
  // From 256 bytes on, the pattern covers every value because 37 is odd: i * 37 modulo 256 hits
  // each value once in 256 steps, with i = 1 giving 37 and i = 7 giving 259 - 256 = 3. Adding i /
  // 256 shifts each further stretch of 256 bytes by one, so byte 256 is 1 where byte 0 is 0, and
  // data taken from a wrong page does not compare equal.
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<unsigned char>((i * 37 + i / 256) % 256);
  }
  return bytes;
}

// Frees the tape on both ways out of blocks_read_by_libspectrum, the early return after a failed
// read included.
struct TapeDeleter {
  void operator()(libspectrum_tape* tape) const { libspectrum_tape_free(tape); }
};

// The blocks libspectrum finds in a TAP image; each must be a ROM (standard speed) block.
std::vector<Bytes> blocks_read_by_libspectrum(const Bytes& image) {
  const std::unique_ptr<libspectrum_tape, TapeDeleter> tape(libspectrum_tape_alloc());
  // The type is given outright as TAP, so no file name is passed for libspectrum to tell it from.
  if (libspectrum_tape_read(tape.get(), image.data(), image.size(), LIBSPECTRUM_ID_TAPE_TAP,
                            nullptr) != LIBSPECTRUM_ERROR_NONE) {
    // The ASSERT macros return without a value, so they cannot be used in a function that returns
    // one. The empty list handed back instead fails the callers' check of the block count.
    ADD_FAILURE() << "libspectrum does not read the tape";
    return {};
  }
  std::vector<Bytes> blocks;
  libspectrum_tape_iterator it = nullptr;
  for (libspectrum_tape_block* block = libspectrum_tape_iterator_init(&it, tape.get());
       block != nullptr; block = libspectrum_tape_iterator_next(&it)) {
    EXPECT_EQ(libspectrum_tape_block_type(block), LIBSPECTRUM_TAPE_BLOCK_ROM);
    const libspectrum_byte* data = libspectrum_tape_block_data(block);
    // The bytes are copied because the tape that owns them is freed when this function returns.
    // They run from the flag byte to the checksum byte, so a header block has 1 + 17 + 1 = 19 of
    // them.
    blocks.emplace_back(data, data + libspectrum_tape_block_data_length(block));
  }
  return blocks;
}

// The last byte of a tape block is the XOR of the bytes before it, flag included, so the XOR over
// an intact block is 0.
unsigned xor_of(const Bytes& block) {
  return std::accumulate(block.begin(), block.end(), 0U,
                         [](unsigned sum, unsigned char byte) { return sum ^ byte; });
}

// The low byte comes first: 0x00 0x80 gives 0 + 128 * 256 = 32768. The block must reach to offset
// + 1, so callers check its size beforehand.
unsigned word_at(const Bytes& block, std::size_t offset) {
  return static_cast<unsigned>(block[offset]) | static_cast<unsigned>(block[offset + 1]) << 8U;
}

std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) {
    text += " " + arg;
  }
  return text;
}

struct Item {
  std::string name;  // the 10 bytes of the name field
  unsigned length;
  unsigned address;
};

// One CODE item: its header block and its data block, which carries contents.
void expect_code_item(const Bytes& header, const Bytes& data, const Item& item,
                      const Bytes& contents) {
  // The fixed offsets below need all 19 bytes. A failed ASSERT leaves only this function, so the
  // calling test goes on.
  ASSERT_EQ(header.size(), 19U);
  EXPECT_EQ(header[0], 0x00) << "flag";
  EXPECT_EQ(header[1], 0x03) << "type CODE";
  EXPECT_EQ(std::string(header.begin() + 2, header.begin() + 12), item.name);
  EXPECT_EQ(word_at(header, 12), item.length);
  EXPECT_EQ(word_at(header, 14), item.address);
  // The second parameter of the header is 32768 whatever the item's address is.
  EXPECT_EQ(word_at(header, 16), 32768U);
  EXPECT_EQ(xor_of(header), 0U) << "header checksum";
  // The 2 extra bytes are the flag and the checksum. With an empty input the block is just those
  // two, and the range compared below is empty.
  ASSERT_EQ(data.size(), item.length + 2);
  EXPECT_EQ(data.front(), 0xFF) << "flag";
  EXPECT_TRUE(Bytes(data.begin() + 1, data.end() - 1) == contents) << "data bytes";
  EXPECT_EQ(xor_of(data), 0U) << "data checksum";
}

class LibspectrumReader : public ::testing::Test {
 protected:
  // libspectrum has to be initialised before its other calls; this runs once, ahead of the first
  // test of the suite.
  static void SetUpTestSuite() { libspectrum_init(); }

  // Runs the program in the scratch directory; a run that fails is reported with its output.
  void run(const std::vector<std::string>& args) const {
    const auto result = vorlenka::testing::run_in(
        dir_.path(), vorlenka::testing::program_under_test(VORLENKA_BINARY), args);
    EXPECT_EQ(result.status, 0) << result.output;
  }

  // Each test gets its own fixture object and so its own directory, but the cases within one test
  // share it.
  ScratchDirectory dir_;
};

TEST_F(LibspectrumReader, EveryReplacedTapeHoldsOneWellFormedCodeItem) {
  // The names show the rules for the name field: upper-cased, padded with spaces to 10, cut after
  // 10, taken from the input file without -s, and blank for a bare -s. Without -a the address is
  // 49152. The longest input is 65533 bytes, since flag and checksum bring the block to 65535, the
  // most its length word can hold.
  const struct {
    std::vector<std::string> args;
    std::size_t input_size;
    Item item;
  } cases[] = {
      {{"in.bin", "out.tap", "-sABC", "-a32768"}, 3, {"ABC       ", 3, 32768}},
      {{"in.bin", "out.tap", "-sabc"}, 300, {"ABC       ", 300, 49152}},
      {{"in.bin", "out.tap"}, 256, {"IN.BIN    ", 256, 49152}},
      {{"in.bin", "out.tap", "-sABCDEFGHIJ"}, 10, {"ABCDEFGHIJ", 10, 49152}},
      {{"in.bin", "out.tap", "-sABCDEFGHIJKL"}, 10, {"ABCDEFGHIJ", 10, 49152}},
      {{"in.bin", "out.tap", "-s", "-a40000"}, 7, {"          ", 7, 40000}},
      {{"in.bin", "out.tap", "-sEMPTY", "-a32768"}, 0, {"EMPTY     ", 0, 32768}},
      {{"in.bin", "out.tap", "-sONE", "-a1"}, 1, {"ONE       ", 1, 1}},
      {{"in.bin", "out.tap", "-sMAXIMUM", "-a1"}, 65533, {"MAXIMUM   ", 65533, 1}},
      {{"in.bin", "out.tap", "-sSCREEN", "-a16384"}, 6912, {"SCREEN    ", 6912, 16384}},
      {{"in.bin", "out.tap", "-sHIGH", "-a49152"}, 16383, {"HIGH      ", 16383, 49152}},
      {{"in.bin", "out.tap", "-sTOP", "-a65535"}, 0, {"TOP       ", 0, 65535}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    const Bytes contents = input_of(c.input_size);
    dir_.write("in.bin", contents);
    // A tape of two blocks is put in place first, so an item appended by mistake would give four
    // blocks and fail the count below.
    dir_.write("out.tap", loader_tape);
    run(c.args);
    const std::vector<Bytes> blocks = blocks_read_by_libspectrum(dir_.read("out.tap"));
    ASSERT_EQ(blocks.size(), 2U);
    expect_code_item(blocks[0], blocks[1], c.item, contents);
  }
}

TEST_F(LibspectrumReader, AnAppendedItemFollowsTheFirstOne) {
  const Bytes first = input_of(100);
  const Bytes second = input_of(5000);
  dir_.write("first.bin", first);
  dir_.write("second.bin", second);
  run({"first.bin", "out.tap", "-sFIRST", "-a32768"});
  // The -e makes this run add to the tape the run before it left, which gives two blocks for each
  // item.
  run({"second.bin", "out.tap", "-sSECOND", "-a24576", "-e"});
  const std::vector<Bytes> blocks = blocks_read_by_libspectrum(dir_.read("out.tap"));
  ASSERT_EQ(blocks.size(), 4U);
  expect_code_item(blocks[0], blocks[1], {"FIRST     ", 100, 32768}, first);
  expect_code_item(blocks[2], blocks[3], {"SECOND    ", 5000, 24576}, second);
}

TEST_F(LibspectrumReader, APrependedLoaderComesFirstUnchanged) {
  const Bytes code = input_of(1234);
  dir_.write("code.bin", code);
  dir_.write("loader.tap", loader_tape);
  run({"code.bin", "out.tap", "-sCODE", "-a32768", "-ploader.tap"});
  const std::vector<Bytes> blocks = blocks_read_by_libspectrum(dir_.read("out.tap"));
  ASSERT_EQ(blocks.size(), 4U);
  // Whole blocks are compared, flags and checksums included, so a loader that was rebuilt
  // differently would not pass.
  EXPECT_EQ(blocks[0], loader_blocks[0]);
  EXPECT_EQ(blocks[1], loader_blocks[1]);
  expect_code_item(blocks[2], blocks[3], {"CODE      ", 1234, 32768}, code);
}

}  // namespace
