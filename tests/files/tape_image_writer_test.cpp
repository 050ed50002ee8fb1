/*
 * Checks the bytes that land in an output tape file and the progress lines printed on the way. A
 * test builds a job from pieces, runs it through the fixture against in-memory files and a
 * captured console, then compares the whole output and the list of printed lines. Input files must
 * be opened and measured before the job is built, since its item pieces are given the opened
 * files.
 */
#include "files/tape_image_writer.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "support/captured_console.hpp"
#include "support/expected_output.hpp"
#include "support/memory_file_system.hpp"

namespace vorlenka {
namespace {

using namespace vorlenka::testing;
using Lines = std::vector<std::string>;

// The item that the one byte 01 at 32768 named B makes.
const Bytes b_item = {0x13, 0x00, 0x00, 0x03, 0x42, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
                      0x20, 0x01, 0x00, 0x00, 0x80, 0x00, 0x80, 0x60, 0x03, 0x00, 0xFF, 0x01, 0xFE};

// The files a job reads and writes, and the console it reports on.
class TapeImageWriter : public ::testing::Test {
 protected:
  // The output starts with one byte, AA, so a test can tell appended, replaced and untouched
  // contents apart.
  TapeImageWriter() {
    files_.add_file("abc", {0x61, 0x62, 0x63});
    files_.add_file("b", {0x01});
    files_.add_file("pre.tap", {0x02, 0x00, 0xFF, 0xFF});
    files_.add_file("out.tap", {0xAA});
  }

  // A failed open is reported but does not stop the test, and the caller still gets the new
  // element.
  MeasuredFile& opened(std::string_view name) {
    MeasuredFile& file = measured_.emplace_back();
    EXPECT_FALSE(MeasuredFile::open(files_, name, file)) << name;
    return file;
  }

  // The console is new for each call, but port_ belongs to the fixture, so its text adds up over
  // all writes of one test.
  Stop write(const TapeJob& job) {
    Console console(port_);
    return write_tape_image(job, files_, console);
  }

  MemoryFileSystem files_;
  CapturedConsole port_;
  // A deque, because adding at its end leaves references to earlier elements valid, and tests hold
  // several results of opened at once.
  std::deque<MeasuredFile> measured_;
};

// Every input item's header is made before the output is opened; then the
// pieces go on in the order the job lists them. A file's item is one stage.
TEST_F(TapeImageWriter, ThePiecesGoOnInTheirOrderEachWithItsStages) {
  TapeJob job{.output = "out.tap", .append = true, .pieces = {}, .verbose = true, .audio = {}};
  job.pieces.emplace_back(MadeBytes{"Writing First...", {0x02, 0x00, 0x00, 0x00}});
  job.pieces.emplace_back(CopiedFile{"Copying...", "pre.tap"});
  job.pieces.emplace_back(InputItem{TapeName("ABC"), 49152, opened("abc")});
  job.pieces.emplace_back(InputItem{TapeName("B"), 32768, opened("b")});
  job.pieces.emplace_back(FileItem{"Writing File...", TapeName("B"), 32768, opened("b")});
  job.pieces.emplace_back(MadeBytes{"Writing Last...", {0x02, 0x00, 0xFF, 0xFF}});

  EXPECT_FALSE(write(job));
  Bytes expected = {0xAA, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0xFF, 0xFF};
  expected.insert(expected.end(), abc_item.begin(), abc_item.end());
  // The checksums are the exclusive or of a block's bytes after its length: in the header 03, 42,
  // nine times 20, 01 and twice 80 give 60, and in the data FF and 01 give FE.
  expected.insert(expected.end(), b_item.begin(), b_item.end());
  expected.insert(expected.end(), b_item.begin(), b_item.end());
  expected.insert(expected.end(), {0x02, 0x00, 0xFF, 0xFF});
  EXPECT_EQ(files_.contents("out.tap"), expected);
  const Lines item_stages = {"Writing Header Block...DONE", "Writing Block Size & Flag...DONE",
                             "Writing Data...DONE", "Writing Checksum...DONE"};
  // The two input items account for both pairs of lines here. The file item adds none, and later
  // prints just its own label.
  Lines lines = {"Generating Header Block...DONE", "Calculating Header Checksum...DONE",
                 "Generating Header Block...DONE", "Calculating Header Checksum...DONE",
                 "Writing First...DONE",           "Copying...DONE"};
  lines.insert(lines.end(), item_stages.begin(), item_stages.end());
  lines.insert(lines.end(), item_stages.begin(), item_stages.end());
  lines.insert(lines.end(), {"Writing File...DONE", "Writing Last...DONE", "Finished!"});
  EXPECT_EQ(lines_of(port_.output), lines);
  EXPECT_EQ(files_.new_files_open(), 0U);
}

// The output may be none of the files the items are read from.
TEST_F(TapeImageWriter, AnOutputThatIsAnyInputItemsFileIsRefused) {
  // The output is listed once as an input item and once as a file item, both times behind a
  // harmless first piece, so checking the first piece alone would not do.
  for (const bool whole : {false, true}) {
    TapeJob job{.output = "out.tap", .append = false, .pieces = {}, .verbose = false, .audio = {}};
    job.pieces.emplace_back(InputItem{TapeName("ABC"), 49152, opened("abc")});
    if (whole) {
      job.pieces.emplace_back(
          FileItem{"Writing File...", TapeName("OUT"), 32768, opened("out.tap")});
    } else {
      job.pieces.emplace_back(InputItem{TapeName("OUT"), 32768, opened("out.tap")});
    }

    const Stop stop = write(job);
    EXPECT_TRUE(stop.failed()) << whole;
    EXPECT_EQ(stop.failure(), Failure::file_already_open) << whole;
    // The job does not append, so an output opened before the check would have lost its AA.
    EXPECT_EQ(files_.contents("out.tap"), Bytes{0xAA}) << whole;
    EXPECT_EQ(port_.output, "") << whole;
  }
}

}  // namespace
}  // namespace vorlenka
