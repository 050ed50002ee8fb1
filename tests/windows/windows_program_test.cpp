// vorlenka.exe as a user runs it: the bytes on standard output, the exit
// statuses, names beyond ASCII, and files held open by other programs.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/expected_output.hpp"
#include "windows_scratch.hpp"

namespace {

namespace fs = std::filesystem;
using vorlenka::testing::Bytes;
using vorlenka::testing::bytes_of;
using vorlenka::testing::ProgramRun;
using vorlenka::testing::Streams;

// Google Test builds a new fixture object for each test, so every test starts in an empty
// directory and cannot see files left by another.
class WindowsProgram : public ::testing::Test {
 protected:
  // The program starts in dir_, so relative names in arguments fall there. Under the default,
  // run_program_in hands the program a pipe for standard output and standard error together, so
  // output holds both.
  ProgramRun run(const std::wstring& arguments, Streams streams = Streams::output_to_file) {
    return vorlenka::testing::run_program_in(dir_.path(), vorlenka::testing::vorlenka_exe(),
                                             arguments, streams);
  }

  vorlenka::testing::WindowsScratch dir_;
};

const std::string& banner = vorlenka::testing::banner_bytes;

TEST_F(WindowsProgram, StandardOutputCarriesExactlyTheBytesWrittenWithCrLf) {
  dir_.write("game.bin", bytes_of("abc"));
  // Three bytes placed at 65535 would reach 65537, beyond the last 16-bit address.
  const ProgramRun refused = run(L"game.bin game.tap -a65535");
  EXPECT_EQ(refused.output,
            banner + "Error - File won't fit in Spectrum memory. Try using a lower address. \r\n");
  const ProgramRun usage = run(L"");
  // 46 is the length of the usage line with its CR LF. Only this first line is compared, and an
  // output shorter than that gives a mismatch, not an exception.
  EXPECT_EQ(usage.output.substr(0, banner.size() + 46),
            banner + "Usage: VORLENKA <infile> <outfile> [options]\r\n");
  // A stream in text mode would turn a written CR LF into CR CR LF, which this would find.
  EXPECT_EQ(usage.output.find("\r\r"), std::string::npos);
}

TEST_F(WindowsProgram, ExitStatusesTellAWrittenTapeAnErrorAndAFailure) {
  dir_.write("game.bin", bytes_of("abc"));
  struct Case {
    const wchar_t* arguments;
    DWORD status;
  };
  // The cases share one directory and run in order, so the game.tap of the second is still there
  // for the third. GAME.BIN differs from the input only in case and so names the same file, which
  // is an error (1), while an input that is not there is a failure (2).
  for (const Case c :
       {Case{L"", 0}, Case{L"game.bin game.tap", 0}, Case{L"game.bin game.tap -a65535", 1},
        Case{L"game.bin GAME.BIN", 1}, Case{L"missing.bin game.tap", 2}}) {
    const ProgramRun result = run(c.arguments);
    EXPECT_EQ(result.status, c.status) << c.arguments << "\n" << result.output;
  }
}

TEST_F(WindowsProgram, NulIsNoConsoleSoTheFatalReportDoesNotWaitForAKey) {
  // NUL is a character device, as a console is, so the file type alone does not tell them apart. A
  // program that waited for a key would run into the time limit of run_program_in, which then
  // clears ended. No output is collected in this mode.
  const ProgramRun result = run(L"missing.bin game.tap", Streams::both_to_nul);
  EXPECT_TRUE(result.ended);
  EXPECT_EQ(result.status, 2U);
}

TEST_F(WindowsProgram, NamesBeyondAsciiReachTheTapeAndTheConsoleAsUtf8) {
  dir_.write(L"spël.bin", bytes_of("abc"));
  const ProgramRun result = run(L"spël.bin spël.tap -v");
  ASSERT_EQ(result.status, 0U) << result.output;
  // Only the letters a to z are raised to capitals.
  EXPECT_NE(result.output.find("   Input file: SP\xC3\xABL.BIN (3 bytes)\r\n"), std::string::npos)
      << result.output;
  const Bytes tape = dir_.read(L"spël.tap");
  // 28 is 2 length bytes and a 19-byte header block, then 2 length bytes and a 5-byte data block:
  // flag, three bytes, checksum.
  ASSERT_EQ(tape.size(), 28U);
  // The name field comes after two length bytes, the flag and the type. It is ten bytes wide, not
  // ten letters: the ë takes two, so the eight letters of the name fill nine bytes and one space
  // pads the field.
  EXPECT_EQ(Bytes(tape.begin() + 4, tape.begin() + 14),
            (Bytes{0x53, 0x50, 0xC3, 0xAB, 0x4C, 0x2E, 0x42, 0x49, 0x4E, 0x20}));
}

TEST_F(WindowsProgram, AnOutputOpenInAnotherProgramIsPermissionDeniedAndStaysAsItWas) {
  dir_.write("game.bin", bytes_of("abc"));
  dir_.write("game.tap", bytes_of("old tape"));
  {
    // Sharing only reading makes an attempt by another program to open the file for writing or
    // deletion fail for as long as this handle lives. The inner block ends that before the
    // directory is looked at.
    const vorlenka::testing::OtherHandle emulator(dir_.path() / "game.tap", GENERIC_READ,
                                                  FILE_SHARE_READ);
    // Without the handle the run would meet no obstacle, and the checks below would fail for the
    // wrong reason.
    ASSERT_TRUE(emulator.valid());
    const ProgramRun result = run(L"game.bin game.tap");
    EXPECT_EQ(result.status, 2U);
    EXPECT_NE(result.output.find("\r\nPermission denied in module VORLENKA at address "),
              std::string::npos)
        << result.output;
  }
  EXPECT_EQ(dir_.read("game.tap"), bytes_of("old tape"));
  // The exact listing also shows that no temporary file stays behind after the refusal.
  EXPECT_EQ(dir_.entries(), (std::vector<std::wstring>{L"game.bin", L"game.tap"}));
}

// Runs at once, each appending its item to one tape, from a missing tape and
// from one with an item: a run that loses the race for the tape says
// "Permission denied", as on Linux, and the tape holds exactly the items of the
// runs that succeeded.
TEST_F(WindowsProgram, ParallelAppendsEachAddTheirItemOrArePermissionDenied) {
  const Bytes item = {0x13, 0x00, 0x00, 0x03, 0x47, 0x41, 0x4D, 0x45, 0x20, 0x20,
                      0x20, 0x20, 0x20, 0x20, 0x03, 0x00, 0x00, 0x80, 0x00, 0x80,
                      0x0E, 0x05, 0x00, 0xFF, 0x61, 0x62, 0x63, 0x9F};
  constexpr std::size_t runs = 12;
  dir_.write("game.bin", bytes_of("abc"));
  for (const std::size_t items_before : {0U, 1U, 1U}) {
    Bytes expected;
    for (std::size_t i = 0; i < items_before; ++i) {
      expected.insert(expected.end(), item.begin(), item.end());
    }
    (void)DeleteFileW((dir_.path() / "out.tap").c_str());
    if (items_before > 0) {
      dir_.write("out.tap", expected);
    }
    std::vector<ProgramRun> results(runs);
    {
      std::vector<std::thread> threads;
      for (ProgramRun& result : results) {
        threads.emplace_back([&] { result = run(L"game.bin out.tap -sgame -a32768 -e"); });
      }
      for (std::thread& thread : threads) {
        thread.join();
      }
    }
    for (const ProgramRun& result : results) {
      if (result.status == 0) {
        expected.insert(expected.end(), item.begin(), item.end());
        continue;
      }
      EXPECT_EQ(result.status, 2U) << result.output;
      EXPECT_NE(result.output.find("\r\nPermission denied in module VORLENKA at address "),
                std::string::npos)
          << result.output;
    }
    EXPECT_GT(expected.size(), items_before * item.size());
    EXPECT_EQ(dir_.read("out.tap"), expected) << items_before;
    EXPECT_EQ(dir_.entries(), (std::vector<std::wstring>{L"game.bin", L"out.tap"}));
  }
}

TEST_F(WindowsProgram, AReadOnlyOutputIsRefusedAndDevicesAreNoFiles) {
  dir_.write("game.bin", bytes_of("abc"));
  dir_.write("game.tap", bytes_of("old tape"));
  // The attribute stays set to the end of the test; the clean-up of the scratch directory resets
  // it, since a read-only file cannot be deleted.
  ASSERT_TRUE(SetFileAttributesW((dir_.path() / "game.tap").c_str(), FILE_ATTRIBUTE_READONLY));
  for (const wchar_t* arguments : {L"game.bin game.tap", L"NUL game.tap -e", L"game.bin NUL",
                                   L"game.bin com1", L"game.bin ."}) {
    const ProgramRun result = run(arguments);
    EXPECT_EQ(result.status, 2U) << arguments;
    EXPECT_NE(result.output.find("\r\nPath/File access error in module VORLENKA at address "),
              std::string::npos)
        << arguments << "\n"
        << result.output;
  }
  EXPECT_EQ(dir_.read("game.tap"), bytes_of("old tape"));
}

// The answers of the Linux build to the same command lines, on the same files: a
// missing folder, or a file where a folder should be, is "Path not found"; a
// missing file "File not found"; a folder where a file should be
// "Path/File access error".
TEST_F(WindowsProgram, EachFailureGivesTheLinuxBuildsMessage) {
  dir_.write("game.bin", bytes_of("abc"));
  fs::create_directory(dir_.path() / "folder");
  // A name longer than any file system takes.
  const std::wstring long_part_output = L"game.bin " + std::wstring(300, L'a') + L".tap";
  struct Case {
    const wchar_t* arguments;
    DWORD status;
    const char* message;  // the line that ends the run; none after the banner of a good one
  };
  // The list holds plain pointers, so long_part_output has to outlive the loop. In the last case
  // -e names an output that does not exist, which is no failure: the file is simply begun.
  for (const Case c : {
           Case{L"nodir\\in.bin x.tap", 2, "Path not found in module VORLENKA at address "},
           Case{L"game.bin x.tap -pnodir\\p.tap", 2,
                "Path not found in module VORLENKA at address "},
           Case{L"game.bin\\x x.tap", 2, "Path not found in module VORLENKA at address "},
           Case{L"game.bin nodir\\x.tap", 2, "Path not found in module VORLENKA at address "},
           Case{L"game.bin game.bin\\x.tap", 2, "Path not found in module VORLENKA at address "},
           Case{L"game.bin nodir\\x.tap -e", 2, "Path not found in module VORLENKA at address "},
           Case{L"folder\\missing.bin x.tap", 2, "File not found in module VORLENKA at address "},
           Case{L"missing.bin x.tap", 2, "File not found in module VORLENKA at address "},
           Case{L"game.bin x.tap -pmissing.tap", 2,
                "File not found in module VORLENKA at address "},
           Case{L"folder x.tap", 2, "Path/File access error in module VORLENKA at address "},
           Case{L"game.bin folder", 2, "Path/File access error in module VORLENKA at address "},
           Case{L"game.bin folder\\", 2, "Path/File access error in module VORLENKA at address "},
           Case{L"game.bin x.tap -pfolder", 2,
                "Path/File access error in module VORLENKA at address "},
           Case{L"game.bin x?.tap", 2, "Bad file name in module VORLENKA at address "},
           Case{long_part_output.c_str(), 2, "Bad file name in module VORLENKA at address "},
           Case{L"game.bin game.bin", 1,
                "Error - Input and Output filenames must not be the same."},
           Case{L"game.bin x.tap -pgame.bin", 1,
                "Error - You cannot prepend a file that is also the Input or Output file. "},
           Case{L"game.bin missing.tap -e", 0, nullptr},
       }) {
    // The outputs that a case may create are deleted after it, so that missing.tap is really
    // missing where a case counts on it.
    const ProgramRun result = run(c.arguments);
    EXPECT_EQ(result.status, c.status) << c.arguments << "\n" << result.output;
    if (c.message == nullptr) {
      EXPECT_EQ(result.output, banner) << c.arguments;
    } else {
      // The line break in front ties the message to the start of a line; the address after it is
      // left out of the comparison.
      EXPECT_NE(result.output.find(std::string("\r\n") + c.message), std::string::npos)
          << c.arguments << "\n"
          << result.output;
    }
    (void)DeleteFileW((dir_.path() / "x.tap").c_str());
    (void)DeleteFileW((dir_.path() / "missing.tap").c_str());
  }
}

// A lone /? asks for the usage text on Windows, as --help does everywhere.
TEST_F(WindowsProgram, HelpAndVersionAnswerWithExitStatusZero) {
  const ProgramRun usage = run(L"");
  ASSERT_EQ(usage.status, 0U);
  for (const wchar_t* asking : {L"/?", L"--help", L"--HELP", L"-h", L"-?", L"-HELP"}) {
    const ProgramRun result = run(asking);
    EXPECT_EQ(result.status, 0U) << asking;
    EXPECT_EQ(result.output, usage.output) << asking;
  }
  const ProgramRun version = run(L"--version");
  EXPECT_EQ(version.status, 0U);
  EXPECT_EQ(version.output, "vorlenka 0.3.1\r\n");
}

// Quiet, the warnings and the fatal report are lines on standard error, each
// ended with CR LF, and standard output stays empty.
TEST_F(WindowsProgram, AQuietRunWritesItsLinesToStandardErrorWithCrLf) {
  dir_.write("game.bin", bytes_of("abc"));
  const ProgramRun warned = run(L"game.bin game.tap -x -q -v");
  EXPECT_EQ(warned.status, 0U);
  EXPECT_EQ(warned.output, "vorlenka: Warning - -X is not a valid option. Ignoring.\r\n");
  EXPECT_EQ(dir_.read("game.tap").size(), 28U);
  const ProgramRun failed = run(L"Missing.bin game.tap -sm -q");
  EXPECT_EQ(failed.status, 2U);
  EXPECT_EQ(failed.output, "vorlenka: Missing.bin: File not found\r\n");
}

// Input, prepend file and output at full paths beyond MAX_PATH, typed as
// they are and in the long form.
TEST_F(WindowsProgram, FilesAtFullPathsOfAnyLengthAreReadAndWritten) {
  // A complete tape block of two bytes: the length, low byte first, then the flag 0xFF and a
  // checksum equal to it, as there is no data between them.
  const Bytes prepended = {0x02, 0x00, 0xFF, 0xFF};
  // The header block holds flag 0, type 3, the name padded with spaces to ten bytes, the length 3
  // and twice 0x8000, which is 32768 low byte first. Its checksum 0x0E is the exclusive or of the
  // bytes from the flag on.
  const Bytes item = {0x13, 0x00, 0x00, 0x03, 0x47, 0x41, 0x4D, 0x45, 0x20, 0x20,
                      0x20, 0x20, 0x20, 0x20, 0x03, 0x00, 0x00, 0x80, 0x00, 0x80,
                      0x0E, 0x05, 0x00, 0xFF, 0x61, 0x62, 0x63, 0x9F};
  Bytes tape = prepended;
  tape.insert(tape.end(), item.begin(), item.end());
  struct Case {
    std::size_t length;  // of each file's full path
    const wchar_t* typed_before;
  };
  // MAX_PATH is 260 with the closing null, so a path of 260 characters is the first that does not
  // fit. The two cases of 300 need folders of different names, as deep_folder throws when its base
  // already exists.
  for (const Case c : {Case{260, L""}, Case{300, L""}, Case{1000, L""}, Case{300, L"\\\\?\\"}}) {
    // The three names are of one length: "in.bin", "pr.tap", "ou.tap".
    const std::wstring folder = vorlenka::testing::deep_folder(
        dir_.path() / (std::to_wstring(c.length) + (*c.typed_before != 0 ? L"-long" : L"")),
        c.length - 7);
    vorlenka::testing::write_at_full_path(folder + L"\\in.bin", bytes_of("abc"));
    vorlenka::testing::write_at_full_path(folder + L"\\pr.tap", prepended);
    const std::wstring typed = c.typed_before + folder;
    // Each file name with its separator takes 7 characters: for 260 the folder has 253.
    ASSERT_EQ((folder + L"\\ou.tap").size(), c.length);
    // The quotes keep a path with spaces in one argument; for the prepend file they enclose the
    // option letter too.
    const ProgramRun result = run(L"\"" + typed + L"\\in.bin\" \"" + typed + L"\\ou.tap\" \"-p" +
                                  typed + L"\\pr.tap\" -sgame -a32768");
    EXPECT_EQ(result.status, 0U) << c.length << " " << result.output;
    EXPECT_EQ(result.output, banner) << c.length;
    // A missing output reads as no bytes, so it shows up here as a mismatch.
    EXPECT_EQ(vorlenka::testing::read_at_full_path(folder + L"\\ou.tap"), tape) << c.length;
  }
}

}  // namespace
