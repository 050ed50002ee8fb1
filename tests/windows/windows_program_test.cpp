// vorlenka.exe as a user runs it: the bytes on standard output, the exit
// statuses, names beyond ASCII, and files held open by other programs.
#include <gtest/gtest.h>

#include <string>

#include "windows_scratch.hpp"

namespace {

namespace fs = std::filesystem;
using vorlenka::testing::Bytes;
using vorlenka::testing::bytes_of;
using vorlenka::testing::ProgramRun;
using vorlenka::testing::Streams;

class WindowsProgram : public ::testing::Test {
 protected:
  ProgramRun run(const std::wstring& arguments, Streams streams = Streams::output_to_file) {
    return vorlenka::testing::run_program_in(dir_.path(), vorlenka::testing::vorlenka_exe(),
                                             arguments, streams);
  }

  vorlenka::testing::WindowsScratch dir_;
};

const std::string banner =
    "VORLENKA version 0.3 (10/05/06)\r\n"
    "Wraps a file as a CODE item in a ZX Spectrum TAP tape image.\r\n"
    "\r\n";

TEST_F(WindowsProgram, StandardOutputCarriesExactlyTheBytesWrittenWithCrLf) {
  dir_.write("game.bin", bytes_of("abc"));
  const ProgramRun refused = run(L"game.bin game.tap -a65535");
  EXPECT_EQ(refused.output,
            banner + "Error - File won't fit in Spectrum memory. Try using a lower address. \r\n");
  const ProgramRun usage = run(L"");
  EXPECT_EQ(usage.output.substr(0, banner.size() + 46),
            banner + "Usage: VORLENKA <infile> <outfile> [options]\r\n");
  EXPECT_EQ(usage.output.find("\r\r"), std::string::npos);
}

TEST_F(WindowsProgram, ExitStatusesTellAWrittenTapeAnErrorAndAFailure) {
  dir_.write("game.bin", bytes_of("abc"));
  struct Case {
    const wchar_t* arguments;
    DWORD status;
  };
  for (const Case c :
       {Case{L"", 0}, Case{L"game.bin game.tap", 0}, Case{L"game.bin game.tap -a65535", 1},
        Case{L"game.bin GAME.BIN", 1}, Case{L"missing.bin game.tap", 2}}) {
    const ProgramRun result = run(c.arguments);
    EXPECT_EQ(result.status, c.status) << c.arguments << "\n" << result.output;
  }
}

TEST_F(WindowsProgram, NulIsNoConsoleSoTheFatalReportDoesNotWaitForAKey) {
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
  ASSERT_EQ(tape.size(), 28U);
  EXPECT_EQ(Bytes(tape.begin() + 4, tape.begin() + 14),
            (Bytes{0x53, 0x50, 0xC3, 0xAB, 0x4C, 0x2E, 0x42, 0x49, 0x4E, 0x20}));
}

TEST_F(WindowsProgram, AnOutputOpenInAnotherProgramIsPermissionDeniedAndStaysAsItWas) {
  dir_.write("game.bin", bytes_of("abc"));
  dir_.write("game.tap", bytes_of("old tape"));
  {
    const vorlenka::testing::OtherHandle emulator(dir_.path() / "game.tap", GENERIC_READ,
                                                  FILE_SHARE_READ);
    ASSERT_TRUE(emulator.valid());
    const ProgramRun result = run(L"game.bin game.tap");
    EXPECT_EQ(result.status, 2U);
    EXPECT_NE(result.output.find("\r\nPermission denied in module VORLENKA at address "),
              std::string::npos)
        << result.output;
  }
  EXPECT_EQ(dir_.read("game.tap"), bytes_of("old tape"));
  EXPECT_EQ(dir_.entries(), (std::vector<std::wstring>{L"game.bin", L"game.tap"}));
}

TEST_F(WindowsProgram, AReadOnlyOutputIsRefusedAndDevicesAreNoFiles) {
  dir_.write("game.bin", bytes_of("abc"));
  dir_.write("game.tap", bytes_of("old tape"));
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

}  // namespace
