// Whole runs in-process on real files through the Windows layer, with one
// file operation made to fail: the output is left exactly as it was.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/driver.hpp"
#include "platform/windows/windows_file_system.hpp"
#include "support/captured_console.hpp"
#include "windows_scratch.hpp"

namespace {

namespace fs = std::filesystem;
using vorlenka::ExitStatus;
using vorlenka::Failure;
using vorlenka::platform::Access;
using vorlenka::platform::FileFacts;
using vorlenka::platform::FileSystem;
using vorlenka::platform::Lock;
using vorlenka::platform::OpenFile;
using vorlenka::platform::Replacement;
using vorlenka::platform::ReplacementRequest;
using vorlenka::testing::Bytes;
using vorlenka::testing::bytes_of;

// Counts the operations on the file services and their files; the one
// numbered fail_at (from 1) gives "Device I/O error" instead of being done.
class Counter {
 public:
  // A fail_at of 0 makes nothing fail: the count is raised before it is compared, so the first
  // operation is already number 1. Such a run only counts.
  explicit Counter(std::size_t fail_at) : fail_at_(fail_at) {}
  // Must be called exactly once per operation, since the call itself moves the count. With fail_at
  // 3 the calls give false, false, true and then false again, so a single operation fails and
  // later ones, such as cleaning up, really run.
  bool fails() { return ++count_ == fail_at_; }
  std::size_t count() const { return count_; }

 private:
  std::size_t fail_at_;
  std::size_t count_ = 0;
};

constexpr Failure injected = Failure::device_io_error;

// Derives from the interface it wraps, so the program under test uses it like the real file. Each
// call takes a number first and reaches the inner file only if that number is not the one to fail.
template <typename Base>
class CountedFile : public Base {
 public:
  CountedFile(std::unique_ptr<Base> inner, Counter& counter)
      : inner_(std::move(inner)), counter_(counter) {}

  Failure size(std::int64_t& bytes) override {
    return counter_.fails() ? injected : inner_->size(bytes);
  }
  Failure identity(FileFacts& facts) override {
    return counter_.fails() ? injected : inner_->identity(facts);
  }
  Failure read_at(std::int64_t offset, std::span<std::uint8_t> into, std::size_t& got) override {
    return counter_.fails() ? injected : inner_->read_at(offset, into, got);
  }
  Failure write_at(std::int64_t offset, std::span<const std::uint8_t> bytes) override {
    return counter_.fails() ? injected : inner_->write_at(offset, bytes);
  }
  Failure copy_from(OpenFile& source, std::int64_t source_offset, std::int64_t length,
                    std::int64_t offset) override {
    // The source may itself be a wrapper from open(), so it is unwrapped before the inner file
    // gets it. The copy counts as one operation, whatever its length.
    return counter_.fails() ? injected
                            : inner_->copy_from(inner_of(source), source_offset, length, offset);
  }

  Base& inner() { return *inner_; }

  // The layer's own file, which the layer's calls expect.
  static OpenFile& inner_of(OpenFile& file) {
    // The cast gives null for a file that is not wrapped, which is then passed on unchanged.
    if (auto* counted = dynamic_cast<CountedFile<OpenFile>*>(&file)) {
      return counted->inner();
    }
    return file;
  }

 protected:
  std::unique_ptr<Base> inner_;
  // Shared with the file system that made this file, so one numbering runs through all the files
  // of a run. The file must not outlive that file system.
  Counter& counter_;
};

class CountedReplacement final : public Replacement {
 public:
  CountedReplacement(std::unique_ptr<Replacement> inner, Counter& counter)
      : inner_(std::move(inner)), counter_(counter) {}
  // Not counted: it returns a length and has no Failure to give, so a number spent here would be a
  // failure that never shows.
  std::int64_t old_length() const override { return inner_->old_length(); }
  Failure write(std::span<const std::uint8_t> bytes) override {
    return counter_.fails() ? injected : inner_->write(bytes);
  }
  Failure copy_in(OpenFile& source, std::int64_t length) override {
    return counter_.fails() ? injected
                            : inner_->copy_in(CountedFile<OpenFile>::inner_of(source), length);
  }
  // When this is the failing operation the inner commit is not called at all, and the real
  // replacement is destroyed uncommitted along with this wrapper.
  Failure commit() override { return counter_.fails() ? injected : inner_->commit(); }

 private:
  std::unique_ptr<Replacement> inner_;
  Counter& counter_;
};

class CountedFileSystem final : public FileSystem {
 public:
  explicit CountedFileSystem(std::size_t fail_at) : counter_(fail_at) {}
  std::size_t operations() const { return counter_.count(); }

  Failure resolve(std::string_view typed_name, std::string& path) override {
    return counter_.fails() ? injected : files_.resolve(typed_name, path);
  }
  Failure facts(const std::string& path, FileFacts& facts) override {
    return counter_.fails() ? injected : files_.facts(path, facts);
  }
  Failure open(const std::string& path, Access access, Lock lock,
               std::unique_ptr<OpenFile>& file) override {
    std::unique_ptr<OpenFile> inner;
    // An injected failure leaves the real file unopened, and the caller's pointer is set only on
    // success, so a wrapper never holds a null file.
    const Failure failure = counter_.fails() ? injected : files_.open(path, access, lock, inner);
    if (failure == Failure::none) {
      file = std::make_unique<CountedFile<OpenFile>>(std::move(inner), counter_);
    }
    return failure;
  }
  Failure begin_replacement(const ReplacementRequest& request,
                            std::unique_ptr<Replacement>& replacement) override {
    std::unique_ptr<Replacement> inner;
    const Failure failure = counter_.fails() ? injected : files_.begin_replacement(request, inner);
    if (failure == Failure::none) {
      replacement = std::make_unique<CountedReplacement>(std::move(inner), counter_);
    }
    return failure;
  }

 private:
  Counter counter_;
  vorlenka::platform::WindowsFileSystem files_;
};

const Bytes old_tape = {0x02, 0x00, 0xFF, 0xFF};

struct Outcome {
  ExitStatus status;
  std::string output;
  std::size_t operations;
};

// Runs the program once on the command line tail with dir as the current directory, so the plain
// file names in tail are found there. Pass 0 as fail_at for an undisturbed run.
Outcome run_in(const vorlenka::testing::WindowsScratch& dir, std::string tail,
               std::size_t fail_at) {
  CountedFileSystem files(fail_at);
  vorlenka::testing::CapturedConsole console;
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  const ExitStatus status = vorlenka::run_program(tail, console, files);
  // The current directory belongs to the whole process, and Windows does not remove a directory
  // that is a process's current one, so it is put back before the caller's scratch directory is
  // destroyed.
  fs::current_path(before);
  return {status, console.output, files.operations()};
}

void write_files(const vorlenka::testing::WindowsScratch& dir) {
  dir.write("game.bin", bytes_of("abc"));
  dir.write("loader.tap", old_tape);
  dir.write("out.tap", old_tape);
}

// Every file of the directory with its contents.
std::map<std::wstring, Bytes> snapshot(const vorlenka::testing::WindowsScratch& dir) {
  // Keyed by name, so two snapshots compare equal whatever order the entries are listed in, and an
  // extra or missing file makes them differ.
  std::map<std::wstring, Bytes> files;
  for (const std::wstring& name : dir.entries()) {
    files[name] = dir.read(name);
  }
  return files;
}

// A failed look at the prepend file's name while the command line is read
// only means that no conflict is found: that run goes on and succeeds.
TEST(WindowsRuns, AFailureAtAnyFileOperationLeavesEveryFileAsItWas) {
  // The three cases are an output that is replaced, one that is appended to with a prepend file,
  // and an append to an output that does not exist yet.
  for (const char* tail : {"game.bin out.tap -sgame -a32768", "game.bin out.tap -e -ploader.tap",
                           "game.bin new.tap -e"}) {
    std::size_t operations = 0;
    std::map<std::wstring, Bytes> before;
    std::map<std::wstring, Bytes> after;
    {
      vorlenka::testing::WindowsScratch dir;
      write_files(dir);
      before = snapshot(dir);
      const Outcome clean = run_in(dir, tail, 0);
      ASSERT_EQ(clean.status, ExitStatus::normal) << tail << "\n" << clean.output;
      // The clean run sets the upper bound for the loop below: if it took 12 operations, 12 more
      // runs follow, failing operation 1, then 2, up to 12.
      operations = clean.operations;
      after = snapshot(dir);
    }
    // If the clean run changed nothing, the comparisons below could not tell a finished run from
    // an untouched directory.
    ASSERT_NE(before, after);
    for (std::size_t fail_at = 1; fail_at <= operations; ++fail_at) {
      // Each run gets new files, as an earlier one that succeeded has changed its output.
      vorlenka::testing::WindowsScratch dir;
      write_files(dir);
      const Outcome outcome = run_in(dir, tail, fail_at);
      const bool failed = outcome.status == ExitStatus::failure;
      EXPECT_TRUE(failed || outcome.status == ExitStatus::normal) << tail << " at " << fail_at;
      if (failed) {
        EXPECT_NE(outcome.output.find("Device I/O error in module VORLENKA at address "),
                  std::string::npos)
            << outcome.output;
      }
      // There is no third state: a failed run must leave the starting files and a successful one
      // the clean run's result. A leftover temporary file in the directory would show here too.
      EXPECT_EQ(snapshot(dir), failed ? before : after) << tail << " at " << fail_at;
    }
  }
}

TEST(WindowsRuns, AReplacedOutputIsWholeAndAnAppendedOneKeepsItsBytes) {
  vorlenka::testing::WindowsScratch dir;
  dir.write("game.bin", bytes_of("abc"));
  dir.write("out.tap", bytes_of("an old tape, longer than the new one"));
  // The old content has 36 bytes and the new item 28, so writing over it in place without cutting
  // it would leave 8 old bytes at the end.
  ASSERT_EQ(run_in(dir, "game.bin out.tap -sgame -a32768", 0).status, ExitStatus::normal);
  const Bytes item = {0x13, 0x00, 0x00, 0x03, 0x47, 0x41, 0x4D, 0x45, 0x20, 0x20,
                      0x20, 0x20, 0x20, 0x20, 0x03, 0x00, 0x00, 0x80, 0x00, 0x80,
                      0x0E, 0x05, 0x00, 0xFF, 0x61, 0x62, 0x63, 0x9F};
  EXPECT_EQ(dir.read("out.tap"), item);
  // The same command with -e must keep the first 28 bytes and add the same 28 again, 56 in all.
  ASSERT_EQ(run_in(dir, "game.bin out.tap -sgame -a32768 -e", 0).status, ExitStatus::normal);
  Bytes twice = item;
  twice.insert(twice.end(), item.begin(), item.end());
  EXPECT_EQ(dir.read("out.tap"), twice);
  // Neither run may leave a working file beside the input and the output.
  EXPECT_EQ(dir.entries(), (std::vector<std::wstring>{L"game.bin", L"out.tap"}));
}

}  // namespace
