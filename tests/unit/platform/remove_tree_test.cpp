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
#include "platform/walk.h"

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

// Links that Wine shows as something else: one to a file lists as a plain
// file, one to an empty folder opens as that folder. Neither takes what it
// leads to, and the removal is done only when nothing is left at the path.
TEST_F(RemoveTree, ALinkToAFileOrToAnEmptyFolderKeepsWhatItLeadsTo) {
  fs::create_directories(outside_ / "empty");
  struct Case {
    const char* where;
    fs::path target;
  };
  for (const Case& c :
       {Case{"to_file", outside_ / "precious" / "a.txt"}, Case{"to_empty", outside_ / "empty"},
        Case{"own_place_to_file", outside_ / "precious" / "a.txt"},
        Case{"own_place_to_empty", outside_ / "empty"}}) {
    SCOPED_TRACE(c.where);
    const fs::path tree = root_ / c.where;
    const bool own_place = std::string(c.where).starts_with("own_place");
    if (!own_place) put(tree / "Default" / "Cookies", "c");
    test::FolderLink link(own_place ? tree : tree / "Default" / "link", c.target);
    if (!link.made()) GTEST_SKIP() << "no links here";
    auto removed = remove_at(tree);
    expect_outside_intact();
    EXPECT_TRUE(is_there(outside_ / "empty"));
    EXPECT_EQ(bool(removed), !is_there(tree)) << "done only when nothing is left";
    if (!own_place) {
      EXPECT_FALSE(is_there(tree / "Default" / "Cookies"));
    }
    if (!test::running_under_wine()) {
      EXPECT_TRUE(removed) << removed.error();
    }
  }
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

// The walker's one rule for reparse points, which every removal and the
// folder sizes ask: links (name surrogates, and any tag missing or unknown,
// as Wine lists a Unix link) and content a removal leaves alone.
TEST(ReparseRule, LinksAndContent) {
  constexpr uint32_t kFile = FILE_ATTRIBUTE_ARCHIVE, kFolder = FILE_ATTRIBUTE_DIRECTORY;
  constexpr uint32_t kReparse = FILE_ATTRIBUTE_REPARSE_POINT;
  struct Case {
    uint32_t attributes, tag;
    EntryKind kind;
    bool content;
  };
  const Case cases[] = {
      {kFile, 0, EntryKind::file, false},
      {kFolder, 0, EntryKind::folder, false},
      {kFolder | kReparse, 0, EntryKind::link, false},           // Wine's Unix link
      {kFolder | kReparse, 0xA000000C, EntryKind::link, false},  // symbolic link
      {kFile | kReparse, 0xA000000C, EntryKind::link, false},
      {kFolder | kReparse, 0xA0000003, EntryKind::link, false},  // junction
      {kFile | kReparse, 0x8000ABCD, EntryKind::link, false},    // unknown
      {kFolder | kReparse, 0x0000ABCD, EntryKind::link, false},
      {kFile | kReparse, 0x9000001A, EntryKind::file, true},      // cloud file
      {kFolder | kReparse, 0x9000601A, EntryKind::folder, true},  // cloud folder
      {kFile | kReparse, 0x80000013, EntryKind::file, true},      // deduplicated
      {kFile | kReparse, 0x80000017, EntryKind::file, true},      // compressed (WOF)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.attributes << " " << c.tag);
    EntryInfo e = reparse_entry(c.attributes, c.tag);
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.reparse_content, c.content);
  }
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
