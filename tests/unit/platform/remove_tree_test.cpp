// The Windows tree removal never goes through a link: links inside the tree,
// and a link in the tree's own place, are removed as links while the folders
// they lead to keep their files. Under Wine the links are Unix ones, which
// Windows programs there see as folders with a reparse point (attributes
// 0x410) in a listing, but which Wine 8 lets no Windows call remove: it
// opens the folder a link leads to, so RemoveDirectoryW refuses the link as
// a folder that is not empty. There the link stays, and so does everything
// behind it.
#ifdef _WIN32
#include "platform/windows/remove_tree.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/test_support.h"
#include "platform/paths.h"

namespace trovik::platform::win {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  test::write_file(file, text);
}

Result<void> remove_at(const fs::path& path) { return remove_tree(path_to_utf8(path)); }

bool is_there(const fs::path& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

class RemoveTree : public ::testing::Test {
 protected:
  void SetUp() override {
    put(outside_ / "precious" / "a.txt", "keep me");
    put(outside_ / "precious" / "deeper" / "b.txt", "and me");
  }
  void expect_outside_intact() {
    EXPECT_EQ(test::read_file(outside_ / "precious" / "a.txt"), "keep me");
    EXPECT_EQ(test::read_file(outside_ / "precious" / "deeper" / "b.txt"), "and me");
  }

  test::TempDir outside_, root_;
};

TEST_F(RemoveTree, RemovesFoldersFilesAndReadOnlyFiles) {
  const fs::path tree = root_ / "profile";
  put(tree / "Default" / "Cookies", "c");
  put(tree / "Default" / "Cache" / "data_1", "d");
  put(tree / "Local State", "s");
  fs::create_directories(tree / "empty");
  SetFileAttributesW((tree / "Local State").c_str(), FILE_ATTRIBUTE_READONLY);
  auto removed = remove_at(tree);
  EXPECT_TRUE(removed) << removed.error();
  EXPECT_FALSE(is_there(tree));
  EXPECT_TRUE(is_there(root_.path())) << "only the tree itself goes";
}

TEST_F(RemoveTree, NothingThereIsDone) {
  EXPECT_TRUE(remove_at(root_ / "never-made"));
  EXPECT_TRUE(remove_at(root_ / "no" / "such" / "folder"));
}

// A link inside the tree, at the top of it and a level down: each goes as a
// link, never entered.
TEST_F(RemoveTree, ALinkInsideIsRemovedItselfAndWhatItLeadsToStays) {
  const fs::path tree = root_ / "profile";
  put(tree / "Default" / "Cookies", "c");
  put(tree / "Local State", "s");
  test::FolderLink top(tree / "link", outside_ / "precious");
  test::FolderLink deeper(tree / "Default" / "link", outside_ / "precious");
  if (!top.made() || !deeper.made()) GTEST_SKIP() << "no links here";
  ASSERT_TRUE(GetFileAttributesW((tree / "link").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
  auto removed = remove_at(tree);
  expect_outside_intact();
  if (test::running_under_wine()) {
    // Everything but the links went.
    EXPECT_FALSE(removed);
    EXPECT_FALSE(is_there(tree / "Default" / "Cookies"));
    EXPECT_FALSE(is_there(tree / "Local State"));
    EXPECT_TRUE(is_there(tree / "link"));
    EXPECT_TRUE(is_there(tree / "Default" / "link"));
    return;
  }
  EXPECT_TRUE(removed) << removed.error();
  EXPECT_FALSE(is_there(tree));
}

TEST_F(RemoveTree, ALinkInTheTreesOwnPlaceIsRemovedItself) {
  const fs::path tree = root_ / "profile";
  test::FolderLink link(tree, outside_ / "precious");
  if (!link.made()) GTEST_SKIP() << "no links here";
  auto removed = remove_at(tree);
  expect_outside_intact();
  EXPECT_TRUE(is_there(outside_ / "precious" / "deeper"));
  if (test::running_under_wine()) {
    EXPECT_FALSE(removed);
    EXPECT_TRUE(is_there(tree));
    return;
  }
  EXPECT_TRUE(removed) << removed.error();
  EXPECT_FALSE(is_there(tree));
}

// A file another program holds without delete sharing keeps its folder; the
// failure names the system's reason, and the rest of the tree goes.
TEST_F(RemoveTree, AFileInUseKeepsItsFoldersAndSaysWhy) {
  const fs::path tree = root_ / "profile";
  put(tree / "busy" / "Cookies", "c");
  put(tree / "free" / "Cache", "d");
  HANDLE held = CreateFileW((tree / "busy" / "Cookies").c_str(), GENERIC_READ, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto removed = remove_at(tree);
  CloseHandle(held);
  ASSERT_FALSE(removed);
  EXPECT_NE(removed.error().find("(os error 32)"), std::string::npos) << removed.error();
  EXPECT_TRUE(is_there(tree / "busy" / "Cookies"));
  EXPECT_FALSE(is_there(tree / "free"));
  EXPECT_TRUE(remove_at(tree));
  EXPECT_FALSE(is_there(tree));
}

}  // namespace
}  // namespace trovik::platform::win
#endif
