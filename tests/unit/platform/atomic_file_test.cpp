#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "platform/file.h"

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

TEST(WriteFileAtomically, AFailedMoveLeavesTheOldFileAndNoTemporary) {
  test::TempDir dir;
  fs::create_directory(dir / "day.csv");  // a folder cannot be replaced by a file
  write_text(dir / "day.csv" / "inside", "kept");
  EXPECT_FALSE(write_file_atomically(dir / "day.csv", "new"));
  EXPECT_EQ(read_text(dir / "day.csv" / "inside"), "kept");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"day.csv"}));
}

#ifndef _WIN32
TEST(WriteFileAtomically, ALinkInTheFilesPlaceIsReplacedNeverFollowed) {
  test::TempDir dir;
  write_text(dir / "victim", "theirs");
  fs::create_symlink(dir / "victim", dir / "day.csv");
  ASSERT_TRUE(write_file_atomically(dir / "day.csv", "ours"));
  EXPECT_FALSE(fs::is_symlink(dir / "day.csv"));
  EXPECT_EQ(read_text(dir / "day.csv"), "ours");
  EXPECT_EQ(read_text(dir / "victim"), "theirs");
}
#endif

}  // namespace
}  // namespace trovik::platform
