// The Windows layer on real files: share modes, the read-only attribute,
// names of either case, devices, and new files that take an output's place.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/windows/windows_failures.hpp"
#include "platform/windows/windows_file_system.hpp"
#include "windows_scratch.hpp"

namespace {

namespace fs = std::filesystem;
using vorlenka::Failure;
using vorlenka::platform::Access;
using vorlenka::platform::FileFacts;
using vorlenka::platform::Lock;
using vorlenka::platform::OpenFile;
using vorlenka::platform::Replacement;
using vorlenka::platform::ReplacementRequest;
using vorlenka::testing::Bytes;
using vorlenka::testing::bytes_of;
using vorlenka::testing::error_of_opening;
using vorlenka::testing::OtherHandle;

class WindowsFiles : public ::testing::Test {
 protected:
  std::string name(const fs::path& file) const { return dir_.name(file); }

  // The open file is kept in opened_, so its lock lasts beyond this call, until opened_ is reset,
  // replaced or moved away, or the test ends.
  Failure open(const fs::path& file, Access access, Lock lock) {
    return files_.open(name(file), access, lock, opened_);
  }

  // A missing file is not a failure here: the call still gives Failure::none, and exists is false.
  FileFacts facts(const fs::path& file) {
    FileFacts found;
    EXPECT_EQ(files_.facts(name(file), found), Failure::none) << file;
    return found;
  }

  std::vector<std::wstring> only(const wchar_t* entry) const { return {entry}; }

  vorlenka::testing::WindowsScratch dir_;
  vorlenka::platform::WindowsFileSystem files_;
  // Declared last so that it is destroyed first: the open handle and its lock are gone before dir_
  // is.
  std::unique_ptr<OpenFile> opened_;
};

TEST_F(WindowsFiles, AFileOpenElsewhereWithoutSharingIsPermissionDenied) {
  dir_.write("game.bin", bytes_of("abc"));
  struct Case {
    DWORD access;
    DWORD share;
    Lock lock;
  };
  // Another program that shares nothing, or writes while we would read, or reads while we
  // would hold the file alone.
  for (const Case c : {Case{GENERIC_READ, 0, Lock::shared},
                       Case{GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, Lock::shared},
                       Case{GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, Lock::exclusive}}) {
    const OtherHandle other(dir_.path() / "game.bin", c.access, c.share);
    ASSERT_TRUE(other.valid());
    const Failure refused = open("game.bin", Access::read_only, c.lock);
    EXPECT_EQ(refused, Failure::permission_denied) << c.access << " " << c.share;
    // The system's reason comes with it, and its text for a quiet report.
    EXPECT_EQ(refused.system_error(), static_cast<std::uint32_t>(ERROR_SHARING_VIOLATION));
    const std::string reason = vorlenka::platform::win32_error_text(refused.system_error());
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(reason.find_first_of(".\r\n"), std::string::npos) << reason;
  }
  // Other readers may share a file read under a shared lock, nobody may write it.
  ASSERT_EQ(open("game.bin", Access::read_only, Lock::shared), Failure::none);
  const fs::path path = dir_.path() / "game.bin";
  EXPECT_EQ(error_of_opening(path, GENERIC_READ, FILE_SHARE_READ), ERROR_SUCCESS);
  EXPECT_EQ(error_of_opening(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE),
            ERROR_SHARING_VIOLATION);
  // Under an exclusive lock nobody else opens it at all.
  opened_.reset();
  ASSERT_EQ(open("game.bin", Access::read_only, Lock::exclusive), Failure::none);
  EXPECT_EQ(error_of_opening(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE),
            ERROR_SHARING_VIOLATION);
}

TEST_F(WindowsFiles, TheReadOnlyAttributeMakesAReadOnlyFile) {
  dir_.write("rom.bin", bytes_of("abc"));
  ASSERT_TRUE(SetFileAttributesW((dir_.path() / "rom.bin").c_str(), FILE_ATTRIBUTE_READONLY));
  const FileFacts found = facts("rom.bin");
  EXPECT_TRUE(found.exists && found.regular);
  EXPECT_FALSE(found.writable);
  // A read-only file gives a different failure from a file in use elsewhere, which is
  // permission_denied, so the two must be told apart when opening.
  EXPECT_EQ(open("rom.bin", Access::write_only, Lock::exclusive), Failure::path_file_access_error);
  EXPECT_EQ(open("rom.bin", Access::read_only, Lock::shared), Failure::none);
}

TEST_F(WindowsFiles, ANameIsFoundWhateverItsCaseAndKeepsItsTypedSpelling) {
  fs::create_directory(dir_.path() / "sub");
  dir_.write("sub/game.bin", bytes_of("abc"));
  const FileFacts typed_as_made = facts("sub/game.bin");
  for (const char* typed : {"SUB/GAME.BIN", "sub\\GAME.bin", "Sub\\Game.Bin"}) {
    std::string path;
    ASSERT_EQ(files_.resolve(name(typed), path), Failure::none);
    // resolve keeps the case and the slashes as typed, so two names for one file can differ as
    // strings. Whether they mean the same file is decided by same_file on their facts.
    EXPECT_EQ(path, name(typed));
    EXPECT_TRUE(vorlenka::platform::same_file(facts(typed), typed_as_made)) << typed;
  }
  EXPECT_EQ(open("SUB/GAME.BIN", Access::read_only, Lock::shared), Failure::none);
}

TEST_F(WindowsFiles, DirectoriesAndDevicesAreNoFiles) {
  fs::create_directory(dir_.path() / "folder");
  // The device names are passed bare, not inside the scratch directory, and one is in lower case.
  // The test does not look whether the machine has such a port, so the answer must be the same
  // either way.
  for (const std::string& typed : {name("folder"), std::string("NUL"), std::string("CON"),
                                   std::string("COM1"), std::string("lpt1")}) {
    FileFacts found;
    ASSERT_EQ(files_.facts(typed, found), Failure::none) << typed;
    EXPECT_TRUE(found.exists) << typed;
    EXPECT_FALSE(found.regular) << typed;
    std::unique_ptr<OpenFile> file;
    EXPECT_EQ(files_.open(typed, Access::read_only, Lock::shared, file),
              Failure::path_file_access_error)
        << typed;
  }
}

TEST_F(WindowsFiles, MissingFilesDirectoriesAndBadNames) {
  EXPECT_EQ(open("missing.bin", Access::read_only, Lock::shared), Failure::file_not_found);
  EXPECT_EQ(open("nowhere/missing.bin", Access::read_only, Lock::shared), Failure::path_not_found);
  EXPECT_FALSE(facts("nowhere/missing.bin").exists);
  std::unique_ptr<Replacement> created;
  const ReplacementRequest nowhere{.path = name("nowhere/new.tap"), .append = false, .inputs = {}};
  EXPECT_EQ(files_.begin_replacement(nowhere, created), Failure::path_not_found);

  std::string path;
  EXPECT_EQ(files_.resolve("", path), Failure::bad_file_name);
  EXPECT_EQ(files_.resolve("bad\xFF.bin", path), Failure::bad_file_name);  // not UTF-8
  // A part longer than any file name can be, as on other systems.
  EXPECT_EQ(open(std::string(300, 'a'), Access::read_only, Lock::shared), Failure::bad_file_name);
  // A file where a folder should be, as a missing folder, is "Path not found".
  dir_.write("game.bin", bytes_of("abc"));
  EXPECT_EQ(files_.resolve(name("game.bin/x.bin"), path), Failure::path_not_found);
  EXPECT_EQ(files_.resolve(name("nowhere/x.bin"), path), Failure::path_not_found);
}

class WindowsReplacements : public WindowsFiles {
 protected:
  std::unique_ptr<Replacement> start(const fs::path& output, const std::string& contents,
                                     bool append = false) {
    std::unique_ptr<Replacement> replacement;
    const ReplacementRequest request{.path = name(output), .append = append, .inputs = {}};
    EXPECT_EQ(files_.begin_replacement(request, replacement), Failure::none);
    if (replacement != nullptr) {
      EXPECT_EQ(replacement->write(bytes_of(contents)), Failure::none);
    }
    return replacement;
  }
};

TEST_F(WindowsReplacements, CommittingReplacesTheLockedOutputWholeAndKeepsItsAttributes) {
  dir_.write("out.tap", bytes_of("old tape, longer than the new one"));
  ASSERT_TRUE(SetFileAttributesW((dir_.path() / "out.tap").c_str(), FILE_ATTRIBUTE_HIDDEN));
  std::unique_ptr<Replacement> replacement = start("out.tap", "new tape");
  ASSERT_NE(replacement, nullptr);
  // Until the new file takes its place, the old output is the replacement's alone.
  EXPECT_EQ(error_of_opening(dir_.path() / "out.tap", GENERIC_READ, FILE_SHARE_READ),
            ERROR_SHARING_VIOLATION);
  ASSERT_EQ(replacement->commit(), Failure::none);
  replacement.reset();
  EXPECT_EQ(dir_.read("out.tap"), bytes_of("new tape"));
  EXPECT_EQ(dir_.entries(), only(L"out.tap"));
  const DWORD attributes = GetFileAttributesW((dir_.path() / "out.tap").c_str());
  EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0U);
}

TEST_F(WindowsReplacements, CommittingANewOutputWhereThereWasNone) {
  std::unique_ptr<Replacement> replacement = start(L"spël.tap", "new tape", true);
  ASSERT_NE(replacement, nullptr);
  ASSERT_EQ(replacement->commit(), Failure::none);
  replacement.reset();
  EXPECT_EQ(dir_.read(L"spël.tap"), bytes_of("new tape"));
  EXPECT_EQ(dir_.entries(), only(L"spël.tap"));
}

// The temporary file's name is longer than a short output's: beside an output just
// within MAX_PATH, and beyond it, the new file is written all the same.
TEST_F(WindowsReplacements, AnOutputAtAFullPathOfAnyLengthIsWritten) {
  for (const std::size_t length :
       {std::size_t{MAX_PATH - 1}, std::size_t{MAX_PATH}, std::size_t{1000}}) {
    const std::wstring folder = vorlenka::testing::deep_folder(
        dir_.path() / std::to_wstring(length), length - std::wstring_view(L"\\o.tap").size());
    const std::wstring output = folder + L"\\o.tap";
    ASSERT_EQ(output.size(), length);
    std::unique_ptr<Replacement> replacement = start(output, "new tape");
    ASSERT_NE(replacement, nullptr) << length;
    ASSERT_EQ(replacement->commit(), Failure::none) << length;
    replacement.reset();
    EXPECT_EQ(vorlenka::testing::read_at_full_path(output), bytes_of("new tape")) << length;
  }
  // Beyond what Windows allows, the name is bad.
  std::string path;
  EXPECT_EQ(files_.resolve(name(std::string(40000, 'a')), path), Failure::bad_file_name);
}

TEST_F(WindowsReplacements, AReplacementRolledBackLeavesTheOutputAsItWasAndNothingBehind) {
  dir_.write("out.tap", bytes_of("old tape"));
  start("out.tap", "new tape").reset();
  EXPECT_EQ(dir_.read("out.tap"), bytes_of("old tape"));
  EXPECT_EQ(dir_.entries(), only(L"out.tap"));
}

TEST_F(WindowsReplacements, ANameTakenBeforeAnAppendToAMissingOutputIsPermissionDenied) {
  std::unique_ptr<Replacement> replacement = start("out.tap", "new tape", true);
  ASSERT_NE(replacement, nullptr);
  dir_.write("out.tap", bytes_of("another run's tape"));
  EXPECT_EQ(replacement->commit(), Failure::permission_denied);
  replacement.reset();
  EXPECT_EQ(dir_.read("out.tap"), bytes_of("another run's tape"));
  EXPECT_EQ(dir_.entries(), only(L"out.tap"));
}

// Windows replaces no name whose file is open: an output that another program
// holds open or looks at, when the new file is to take its name, is a lock
// conflict as on other systems. A folder that took the output's name is none.
TEST_F(WindowsReplacements, AnOutputOpenElsewhereAtTheCommitIsPermissionDeniedAndStaysAsItWas) {
  constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  struct Case {
    DWORD access;  // of the other program's handle; 0 for none
    DWORD share;
    Failure failure;
  };
  for (const Case c : {Case{GENERIC_READ, 0, Failure::permission_denied},
                       Case{GENERIC_READ, share_all, Failure::permission_denied},
                       Case{FILE_READ_ATTRIBUTES, share_all, Failure::permission_denied}}) {
    fs::remove(dir_.path() / "out.tap");
    std::unique_ptr<Replacement> replacement = start("out.tap", "new tape");
    ASSERT_NE(replacement, nullptr);
    dir_.write("out.tap", bytes_of("old tape"));
    {
      const OtherHandle other(dir_.path() / "out.tap", c.access, c.share);
      ASSERT_TRUE(other.valid());
      EXPECT_EQ(replacement->commit(), c.failure) << c.access << " " << c.share;
    }
    replacement.reset();
    EXPECT_EQ(dir_.read("out.tap"), bytes_of("old tape"));
    EXPECT_EQ(dir_.entries(), only(L"out.tap"));
  }
  fs::remove(dir_.path() / "out.tap");
  std::unique_ptr<Replacement> replacement = start("out.tap", "new tape");
  ASSERT_NE(replacement, nullptr);
  fs::create_directory(dir_.path() / "out.tap");
  EXPECT_EQ(replacement->commit(), Failure::path_file_access_error);
  replacement.reset();
  EXPECT_TRUE(fs::is_directory(dir_.path() / "out.tap"));
  EXPECT_EQ(dir_.entries(), only(L"out.tap"));
}

// The output's name must still lead to the file that was locked, as it was then:
// the same volume and file index, size and last write time.
TEST_F(WindowsReplacements, AnOutputNoLongerAsItWasLockedIsPermissionDeniedAndStaysAsItWas) {
  const FILETIME changed_time{0x12345678, 0x01D00000};
  dir_.write("out.tap", bytes_of("old tape"));
  std::unique_ptr<Replacement> replacement = start("out.tap", "new tape");
  ASSERT_NE(replacement, nullptr);
  const HANDLE other = CreateFileW((dir_.path() / "out.tap").c_str(), FILE_WRITE_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(SetFileTime(other, nullptr, nullptr, &changed_time));
  CloseHandle(other);
  EXPECT_EQ(replacement->commit(), Failure::permission_denied);
  replacement.reset();
  EXPECT_EQ(dir_.read("out.tap"), bytes_of("old tape"));
  EXPECT_EQ(dir_.entries(), only(L"out.tap"));
}

TEST_F(WindowsReplacements, AProcessThatEndsBeforeCommittingLeavesNoFileBehind) {
  dir_.write("out.tap", bytes_of("old tape"));
  const auto run = vorlenka::testing::run_program_in(dir_.path(), vorlenka::testing::this_program(),
                                                     L"--abandon-new-file out.tap");
  EXPECT_EQ(run.status, 3U) << run.output;
  EXPECT_EQ(dir_.read("out.tap"), bytes_of("old tape"));
  EXPECT_EQ(dir_.entries(), only(L"out.tap"));
}

}  // namespace
