#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/test_support.h"
#include "platform/file.h"
#include "platform/process_info.h"
#ifndef _WIN32
#include "platform/linux/fd.h"
#include "platform/linux/file_at.h"
#endif

namespace trovik::platform {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir))
    out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(WriteFileAtomically, ReplacesTheFileWholeAndLeavesNoTemporary) {
  test::TempDir dir;
  write_text(dir / "day.csv", "old");
  ASSERT_TRUE(write_file_atomically(dir / "day.csv", "new text"));
  EXPECT_EQ(read_text(dir / "day.csv"), "new text");
  ASSERT_TRUE(write_file_atomically(dir / "new.json", "{}"));
  EXPECT_EQ(read_text(dir / "new.json"), "{}");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"day.csv", "new.json"}));
}

TEST(WriteFileAtomically, SweepsTheLeftoversOfKilledWriters) {
  test::TempDir dir;
  // No process has the highest id; another name's temporary is not ours.
  write_text(dir / ".day.csv.4294967295-0.tmp", "half");
  write_text(dir / ".day.csv.4294967295.tmp", "half");
  write_text(dir / ".other.csv.4294967295-0.tmp", "half");
  ASSERT_TRUE(write_file_atomically(dir / "day.csv", "whole"));
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{".other.csv.4294967295-0.tmp", "day.csv"}));
}

// The writer lists the folder only when a leftover can be there: one that
// appears after a clean write (another run killed mid-write) is still swept
// by the next write, and one still being written at a sweep is swept once
// it is stale, though nothing else in the folder changed meanwhile.
// The rule assumes that the leftover's entry moves the folder's time, which
// (before Linux 6.13) does so in clock ticks: the test makes the leftover a
// tick or more after the write, as a later run would.
TEST(WriteFileAtomically, SweepsLeftoversThatCameAfterAnEarlierWrite) {
  test::TempDir dir;
  ASSERT_TRUE(write_file_atomically(dir / "day.csv", "first"));
  const auto written = fs::last_write_time(dir.path());
  while (fs::file_time_type::clock::now() < written + std::chrono::milliseconds(50)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  write_text(dir / ".day.csv.4294967295-0.tmp", "half");
  ASSERT_TRUE(write_file_atomically(dir / "day.csv", "second"));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"day.csv"}));
}

TEST(WriteFileAtomically, SweepsATemporaryOnceItsWriterIsDoneWithIt) {
  test::TempDir dir;
  // This process's own id: a writer that still runs.
  const std::string busy = ".day.csv." + std::to_string(current_pid()) + "-999999.tmp";
  write_text(dir / busy, "being written");
  ASSERT_TRUE(write_file_atomically(dir / "day.csv", "first"));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{busy, "day.csv"}));
  // Untouched for two minutes: left behind after all. Its own time changes,
  // the folder's entries do not.
  fs::last_write_time(dir / busy, fs::file_time_type::clock::now() - std::chrono::minutes(2));
  ASSERT_TRUE(write_file_atomically(dir / "day.csv", "second"));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"day.csv"}));
}

TEST(WriteFileAtomically, AFailedMoveLeavesTheOldFileAndNoTemporary) {
  test::TempDir dir;
  fs::create_directory(dir / "day.csv");  // a folder cannot be replaced by a file
  write_text(dir / "day.csv" / "inside", "kept");
  EXPECT_FALSE(write_file_atomically(dir / "day.csv", "new"));
  EXPECT_EQ(read_text(dir / "day.csv" / "inside"), "kept");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"day.csv"}));
}

#ifndef _WIN32
// A link at the name of a temporary (of this very process) is removed as a
// link: nothing is written through it.
TEST(WriteFileAtomically, LinksAtTemporaryNamesAreSweptNeverFollowed) {
  test::TempDir dir;
  write_text(dir / "victim", "theirs");
  const std::string pid = std::to_string(::getpid());
  for (int n = 0; n < 64; ++n) {
    fs::create_symlink(dir / "victim",
                       dir / (".day.csv." + pid + "-" + std::to_string(n) + ".tmp"));
  }
  ASSERT_TRUE(write_file_atomically(dir / "day.csv", "ours"));
  EXPECT_EQ(read_text(dir / "victim"), "theirs");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"day.csv", "victim"}));
}

// Another process of the user swaps the temporary's name for a link (as
// `ln -sf` does: a new name moved over it) or a file of its own between the
// write and the move: the move is refused, the file stays as it was and
// nothing is left at the temporary's name.
std::string swapped_for;  // "link" or "file"

void swap_temporary(int dir, const char* temp) {
  const char* kPlanted = ".planted";
  if (swapped_for == "link") {
    ASSERT_EQ(::symlinkat("victim", dir, kPlanted), 0);
  } else {
    posix::UniqueFd fd(::openat(dir, kPlanted, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::write(fd.get(), "theirs", 6), 6);
  }
  ASSERT_EQ(::renameat(dir, kPlanted, dir, temp), 0);
}

TEST(WriteFileAtomically, ATemporarySwappedBeforeTheMoveIsRefused) {
  for (const char* kind : {"link", "file"}) {
    SCOPED_TRACE(kind);
    test::TempDir dir;
    write_text(dir / "victim", "theirs");
    write_text(dir / "data.json", "ours");
    swapped_for = kind;
    set_before_replace_hook(swap_temporary);
    auto written = write_file_atomically(dir / "data.json", "new");
    set_before_replace_hook(nullptr);
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().find("was replaced by another file before the move"),
              std::string::npos)
        << written.error();
    EXPECT_FALSE(fs::is_symlink(dir / "data.json"));
    EXPECT_EQ(read_text(dir / "data.json"), "ours");
    EXPECT_EQ(read_text(dir / "victim"), "theirs");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"data.json", "victim"}));
    // The next write, left alone, goes through.
    ASSERT_TRUE(write_file_atomically(dir / "data.json", "new"));
    EXPECT_EQ(read_text(dir / "data.json"), "new");
  }
}

// The file gets the mode asked for, whatever the process's umask.
TEST(WriteFileAtomically, TheFileGetsItsMode) {
  test::TempDir dir;
  const mode_t was = ::umask(0277);
  for (unsigned mode : {0600u, 0644u}) {
    ASSERT_TRUE(write_file_atomically(dir / "hive.json", "{}", mode));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "hive.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
  ::umask(was);
}

// Written into the folder held open, not into whatever its name has come to
// stand for.
TEST(WriteFileAtomically, AHeldFolderIsWrittenWhereverItsNameGoes) {
  test::TempDir dir;
  fs::create_directory(dir / "autostart");
  posix::UniqueFd held(::open((dir / "autostart").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(held);
  fs::rename(dir / "autostart", dir / "moved");
  fs::create_directory(dir / "planted");
  fs::create_directory_symlink(dir / "planted", dir / "autostart");
  ASSERT_TRUE(write_file_atomically_at(held.get(), "tool.desktop", "[Desktop Entry]\n"));
  EXPECT_EQ(read_text(dir / "moved" / "tool.desktop"), "[Desktop Entry]\n");
  EXPECT_EQ(names_in(dir / "moved"), (std::vector<std::string>{"tool.desktop"}));
  EXPECT_TRUE(names_in(dir / "planted").empty());
}

TEST(WriteFileAtomically, ALinkInTheFilesPlaceIsReplacedNeverFollowed) {
  test::TempDir dir;
  write_text(dir / "victim", "theirs");
  fs::create_symlink(dir / "victim", dir / "day.csv");
  ASSERT_TRUE(write_file_atomically(dir / "day.csv", "ours"));
  EXPECT_FALSE(fs::is_symlink(dir / "day.csv"));
  EXPECT_EQ(read_text(dir / "day.csv"), "ours");
  EXPECT_EQ(read_text(dir / "victim"), "theirs");
}
#else
// A reader holding the file without delete sharing refuses the move for a
// moment: the write waits for it rather than failing.
TEST(WriteFileAtomically, WaitsForAReaderThatHoldsTheFile) {
  test::TempDir dir;
  write_text(dir / "data.json", "old");
  HANDLE reader = CreateFileW((dir / "data.json").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  write_text(dir / "probe", "x");
  if (replace_file(dir / "probe", dir / "data.json")) {
    CloseHandle(reader);
    GTEST_SKIP() << "this system lets a held file be replaced";
  }
  std::thread release([reader] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    CloseHandle(reader);
  });
  auto written = write_file_atomically(dir / "data.json", "new");
  release.join();
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(read_text(dir / "data.json"), "new");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"data.json", "probe"}));
}
#endif

}  // namespace
}  // namespace trovik::platform
