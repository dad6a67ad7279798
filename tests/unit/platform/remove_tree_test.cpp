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

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/test_support.h"
#include "platform/child.h"
#include "platform/env.h"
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

using test::exact_path;

bool put_exact(const fs::path& file, const std::string& text) {
  HANDLE h =
      CreateFileW(exact_path(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(h);
  return ok;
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
  // The folder's listing by that name shows "solo" too (a pattern's trailing
  // dot matches a name without one): nothing is named "solo." all the same.
  put(root_ / "solo", "keep me");
  EXPECT_TRUE(remove_at(root_ / "solo."));
  EXPECT_EQ(test::read_file(root_ / "solo"), "keep me");
  // Once there is one, "SOLO." is that one: done only when it is gone.
  ASSERT_TRUE(put_exact(root_ / "solo.", "x"));
  auto removed = remove_at(root_ / "SOLO.");
  EXPECT_EQ(bool(removed), !is_there(exact_path(root_ / "solo."))) << removed.error();
  EXPECT_EQ(test::read_file(root_ / "solo"), "keep me");
  test::remove_exact(root_.path());
}

// Names are the same in any case on Windows: the tree named in another case
// than its folder lists it is that tree.
TEST_F(RemoveTree, ATreeNamedInAnotherCase) {
  put(root_ / "Profile" / "Default" / "Cookies", "c");
  auto removed = remove_at(root_ / "PROFILE");
  EXPECT_TRUE(removed) << removed.error();
  EXPECT_FALSE(is_there(root_ / "Profile"));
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

// Wine opens what a Unix link leads to even when asked for the link itself,
// so only the opened file's final path tells a link from the entry listed.
// Names there may differ only in case (Linux's file systems tell them
// apart) or in a trailing dot or blank (which Wine's final paths leave out,
// of every name on the path). Each link leads to a file whose path differs
// from the link's only so: the removal never takes that file, and takes the
// tree's own files. Wine makes no other kind of link (its
// CreateSymbolicLinkW makes nothing, and it refuses to set a reparse point).
TEST_F(RemoveTree, ALinkToANearNameKeepsWhatItLeadsTo) {
  struct Case {
    const char* what;
    std::vector<std::wstring> folders;  // made first, in order
    std::wstring kept;                  // the file the link leads to
    std::wstring junk;                  // a file of the tree's own, if any
    std::wstring link, tree;
  };
  const Case cases[] = {
      {"the tree is a link, case", {}, L"Keep", L"", L"keep", L"keep"},
      {"a link inside, case",
       {L"Cache", L"cache"},
       L"Cache\\f",
       L"cache\\junk",
       L"cache\\f",
       L"cache"},
      {"the tree is a link, a trailing dot", {}, L"name", L"", L"name.", L"name."},
      {"a link inside, a trailing blank", {L"t", L"t "}, L"t\\f", L"t \\junk", L"t \\f", L"t "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    bool made = true;
    for (const std::wstring& f : c.folders) made = made && test::make_exact_folder(dir.path() / f);
    made = made && put_exact(dir.path() / c.kept, "keep me") &&
           (c.junk.empty() || put_exact(dir.path() / c.junk, "junk"));
    // Wine finds a name without its case too; elsewhere such names are one.
    if (!made || (!test::running_under_wine() && is_there(exact_path(dir.path() / c.link)))) {
      std::cout << "[   NOTE   ] " << c.what << ": the names are one name here\n";
      continue;
    }
    {
      test::FolderLink link(exact_path(dir.path() / c.link), dir.path() / c.kept);
      if (!link.made()) GTEST_SKIP() << "no links here";
      auto removed = remove_at(dir.path() / c.tree);
      EXPECT_EQ(test::read_file(exact_path(dir.path() / c.kept)), "keep me");
      if (!c.junk.empty()) {
        EXPECT_FALSE(is_there(exact_path(dir.path() / c.junk)));
      }
      EXPECT_EQ(bool(removed), !is_there(exact_path(dir.path() / c.tree)))
          << "done only when nothing is left";
      if (!test::running_under_wine()) {
        EXPECT_TRUE(removed) << removed.error();
      }
    }
    test::remove_exact(dir.path());
  }
}

// The walker's one rule for reparse points, which every removal and the
// folder sizes ask: links (name surrogates, and any tag missing or unknown,
// as Wine lists a Unix link) and content a removal leaves alone, on a file
// or a folder alike.
TEST(ReparseRule, LinksAndContent) {
  constexpr uint32_t kFile = FILE_ATTRIBUTE_ARCHIVE, kFolder = FILE_ATTRIBUTE_DIRECTORY;
  constexpr uint32_t kReparse = FILE_ATTRIBUTE_REPARSE_POINT;
  struct Case {
    const char* name;
    uint32_t tag;
    bool content;
  };
  std::vector<Case> cases = {
      {"none (Wine's Unix link)", 0, false},
      {"SYMLINK", IO_REPARSE_TAG_SYMLINK, false},
      {"MOUNT_POINT (junction)", IO_REPARSE_TAG_MOUNT_POINT, false},
      {"GLOBAL_REPARSE", IO_REPARSE_TAG_GLOBAL_REPARSE, false},
      {"PROJFS_TOMBSTONE (a name surrogate)", IO_REPARSE_TAG_PROJFS_TOMBSTONE, false},
      {"APPEXECLINK", IO_REPARSE_TAG_APPEXECLINK, false},
      {"unknown Microsoft tag", 0x8000ABCD, false},
      {"unknown tag of another vendor", 0x0000ABCD, false},
      {"the cloud tag with other bits", 0x9001001A, false},
      {"DEDUP", IO_REPARSE_TAG_DEDUP, true},
      {"WOF", IO_REPARSE_TAG_WOF, true},
      {"WCI", IO_REPARSE_TAG_WCI, true},
      {"WCI_1", IO_REPARSE_TAG_WCI_1, true},
      {"HSM", IO_REPARSE_TAG_HSM, true},
      {"HSM2", IO_REPARSE_TAG_HSM2, true},
      {"SIS", IO_REPARSE_TAG_SIS, true},
      {"WIM (WIMBoot)", IO_REPARSE_TAG_WIM, true},
      {"STORAGE_SYNC (Azure File Sync tiering)", IO_REPARSE_TAG_STORAGE_SYNC, true},
      {"PROJFS", IO_REPARSE_TAG_PROJFS, true},
      {"FILE_PLACEHOLDER (Windows 8.1)", IO_REPARSE_TAG_FILE_PLACEHOLDER, true},
      {"ONEDRIVE", IO_REPARSE_TAG_ONEDRIVE, true},
  };
  // The cloud tag and its fifteen variants, CLOUD_1 to CLOUD_F.
  for (uint32_t variant = 0; variant <= 0xF; ++variant) {
    cases.push_back({"CLOUD", IO_REPARSE_TAG_CLOUD | (variant << 12), true});
  }
  static_assert((IO_REPARSE_TAG_CLOUD | (0xFu << 12)) == IO_REPARSE_TAG_CLOUD_F);
  for (const Case& c : cases) {
    for (uint32_t kind : {kFile, kFolder}) {
      SCOPED_TRACE(testing::Message() << c.name << " " << std::hex << c.tag << " on " << kind);
      EntryInfo e = reparse_entry(kind | kReparse, c.tag);
      EXPECT_EQ(e.reparse_content, c.content);
      const EntryKind plain = kind == kFolder ? EntryKind::folder : EntryKind::file;
      EXPECT_EQ(e.kind, c.content ? plain : EntryKind::link);
      // Without the reparse attribute the tag means nothing.
      EXPECT_EQ(reparse_entry(kind, c.tag).kind, plain);
      EXPECT_FALSE(reparse_entry(kind, c.tag).reparse_content);
    }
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

constexpr const char* kHoldVariable = "TVK_HOLD_FILE";
constexpr const char* kHoldReadyVariable = "TVK_HOLD_READY";
constexpr const char* kHoldSharedVariable = "TVK_HOLD_SHARE_DELETE";

// Run only as the child of the test below (disabled, so that no listing of
// the tests shows it as skipped): holds the file open as another program
// would, until it is ended.
TEST(HoldOpenChild, DISABLED_HoldsTheFile) {
  auto file = get_env(kHoldVariable);
  auto ready = get_env(kHoldReadyVariable);
  if (!file || !ready) GTEST_SKIP() << "runs as the child of RemoveTree.AFileAnotherProgramHolds";
  const DWORD share = FILE_SHARE_READ | (get_env(kHoldSharedVariable) ? FILE_SHARE_DELETE : 0);
  HANDLE h = CreateFileW(utf8_to_path(*file).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                         0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  test::write_file(utf8_to_path(*ready), "held");
  Sleep(5 * 60 * 1000);  // the parent ends it long before
}

// A file another program holds, shared for deleting or not: the removal
// answers a failure while the file is there, in a sentence of the system's
// with its code, takes the rest of the tree, and takes it all once the other
// program has let go.
TEST_F(RemoveTree, AFileAnotherProgramHolds) {
  auto exe = current_exe();
  ASSERT_TRUE(exe);
  struct Case {
    bool delete_shared;
    DWORD code;  // why the tree stays
  };
  for (const Case& c : {Case{false, ERROR_SHARING_VIOLATION}, Case{true, ERROR_DIR_NOT_EMPTY}}) {
    SCOPED_TRACE(c.delete_shared ? "shared for deleting" : "not shared for deleting");
    const fs::path tree = root_ / "profile";
    const fs::path ready = outside_ / "held";
    put(tree / "busy" / "Cookies", "c");
    put(tree / "free" / "Cache", "d");
    fs::remove(ready);
    ChildCommand cmd{.program = path_to_utf8(*exe),
                     .args = {"--gtest_also_run_disabled_tests",
                              "--gtest_filter=HoldOpenChild.DISABLED_HoldsTheFile"},
                     .env = {{kHoldVariable, path_to_utf8(tree / "busy" / "Cookies")},
                             {kHoldReadyVariable, path_to_utf8(ready)}},
                     .time_limit_ms = 600'000};
    if (c.delete_shared) cmd.env.emplace_back(kHoldSharedVariable, "1");
    std::stop_source stop;
    cmd.stop = stop.get_token();
    std::atomic<bool> ended{false};
    std::optional<Result<ChildOutput>> run;
    std::thread child([&] {
      run = run_child(cmd);
      ended = true;
    });
    // Minutes at most: Wine starts a program slowly on a loaded machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (!is_there(ready) && !ended && std::chrono::steady_clock::now() < deadline) Sleep(20);
    const bool held = is_there(ready);
    auto removed = held ? remove_at(tree) : Result<void>();
    // A file deleted while another program holds it stays until that one
    // lets go, and so does its folder.
    const bool left = is_there(tree / "busy");
    stop.request_stop();
    child.join();
    ASSERT_TRUE(held) << (run && *run ? (*run)->out + (*run)->err : "no start");
    EXPECT_TRUE(left);
    ASSERT_FALSE(removed) << "answered done with the file still there";
    // "<the system's sentence> (os error N)".
    const std::string& text = removed.error();
    const std::string code = " (os error " + std::to_string(c.code) + ")";
    EXPECT_TRUE(text.ends_with(code)) << text;
    EXPECT_GT(text.size(), code.size() + 5) << text;
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(text[0]))) << text;
    EXPECT_FALSE(is_there(tree / "free"));
    auto again = remove_at(tree);
    EXPECT_TRUE(again) << again.error();
    EXPECT_FALSE(is_there(tree));
  }
}

}  // namespace
}  // namespace trovik::platform::win
#endif
