/*
 * Builds small folder trees on disk, scans them and compares the totals and kept children with
 * sums known beforehand. Two helpers give the single-threaded and the parallel walk the same
 * limits, so their trees can be compared whole as JSON values. Tests about time call the walks
 * directly, because they read the deadline's truncated flag afterwards. The permission test runs
 * both walks in a fresh process as an ordinary user, and the scan_folder tests check the outer
 * answer with its refusal texts.
 */
#include "storage/folder_sizes.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <random>

#include "common/test_support.h"
#include "platform/paths.h"
#include "storage_fixtures.h"

#ifndef _WIN32
#include <sys/stat.h>

#include "common/child_process.h"
#endif

namespace trovik::storage {
namespace {

using namespace std::chrono_literals;
using test::text;
using test::write_file;
namespace fs = std::filesystem;

// The deadline is local, so a walk cut short here would show up as wrong totals and not as a
// truncated flag. Tests that look at the flag hold a Deadline of their own.
FolderNode scan(const fs::path& root, uint32_t keep = kMapKeepDepth,
                size_t most = kMapMostChildren) {
  Deadline deadline = Deadline::in(90s);
  return scan_tree(text(root), 0, keep, most, deadline);
}

FolderNode scan_parallel(const fs::path& root, unsigned threads) {
  Deadline deadline = Deadline::in(90s);
  return scan_tree_parallel(text(root), kMapKeepDepth, kMapMostChildren, deadline, threads);
}

TEST(FolderSizes, FortyFiveFilesFoldIntoFortyAndFiveSmallerItems) {
  test::TempDir dir;
  for (int size = 1; size <= 45; ++size) {
    write_file(dir / ("f" + std::to_string(size)), std::string(static_cast<size_t>(size), 'x'));
  }
  FolderNode root = scan(dir.path());
  EXPECT_EQ(root.size, 45u * 46 / 2);
  EXPECT_EQ(root.files, 45u);
  ASSERT_EQ(root.children.size(), 41u);
  // Largest first: index 0 is f45 and index 39 is f6, which leaves f1 to f5 for the folded item.
  for (size_t i = 0; i < 40; ++i) {
    EXPECT_EQ(root.children[i].size, 45 - i);
    EXPECT_EQ(root.children[i].name, "f" + std::to_string(45 - i));
    EXPECT_EQ(root.children[i].path, text(dir / ("f" + std::to_string(45 - i))));
    EXPECT_FALSE(root.children[i].is_dir);
  }
  const FolderNode& rest = root.children.back();
  EXPECT_EQ(rest.name, "5 smaller items");
  EXPECT_EQ(rest.path, "");
  // 1 + 2 + 3 + 4 + 5, so with the 1020 bytes of the forty above, the children still add up to the
  // root's 1035.
  EXPECT_EQ(rest.size, 15u);
  EXPECT_EQ(rest.files, 5u);
  EXPECT_FALSE(rest.is_dir);
}

TEST(FolderSizes, EmptyLeftoversVanishAndTiesKeepListingOrder) {
  test::TempDir dir;
  for (int i = 0; i < 40; ++i) write_file(dir / ("same" + std::to_string(i)), "abc");
  for (int i = 0; i < 5; ++i) write_file(dir / ("empty" + std::to_string(i)), "");
  FolderNode root = scan(dir.path());
  // The five empty files fall past the limit of forty and add up to 0 bytes, so no item is made
  // for them, though the root still counts them among its 45 files.
  ASSERT_EQ(root.children.size(), 40u);
  EXPECT_EQ(root.files, 45u);
  for (const auto& c : root.children) EXPECT_EQ(c.size, 3u) << c.name;

  // Equal sizes: the ones listed first stay, whatever order jobs end in.
  test::TempDir ties;
  for (int i = 0; i < 50; ++i) fs::create_directories(ties / ("d" + std::to_string(i)));
  for (int i = 0; i < 50; ++i) write_file(ties / ("d" + std::to_string(i)) / "f", "12345");
  FolderNode one = scan(ties.path());
  FolderNode many = scan_parallel(ties.path(), 8);
  ASSERT_EQ(one.children.size(), 41u);
  EXPECT_EQ(one.children.back().name, "10 smaller items");
  // Comparing whole trees also catches equal totals with another choice or order of the forty kept
  // folders.
  EXPECT_EQ(folder_node_to_value(one), folder_node_to_value(many));
}

TEST(FolderSizes, SumsEqualTheFilesBelowAndParallelEqualsSingle) {
  test::TempDir dir;
  auto made = test::make_random_tree(dir.path(), 7, 600, 60);
  FolderNode root = scan(dir.path());
  EXPECT_EQ(root.size, made.bytes);
  EXPECT_EQ(root.files, made.files);
  EXPECT_EQ(root.denied, 0u);
#ifndef _WIN32
  EXPECT_EQ(root.size, test::find_total_bytes(dir.path()));
#endif
  for (unsigned threads : {1u, 2u, 8u}) {
    EXPECT_EQ(folder_node_to_value(scan_parallel(dir.path(), threads)), folder_node_to_value(root))
        << threads;
  }
  // Totals alone, as the storage overview measures.
  FolderNode totals = scan(dir.path(), 0, 0);
  // With no level and no child kept, the walk must still go all the way down: the bytes are
  // complete while the children stay empty.
  EXPECT_EQ(totals.size, made.bytes);
  EXPECT_TRUE(totals.children.empty());
}

TEST(FolderSizes, KeptLevelsAndTheirSmallerItems) {
  test::TempDir dir;
  // The sizes fix the order on both levels: a holds 100 + 7 = 107 bytes and comes before top with
  // 50, and inside a, big with 100 comes before b with 7.
  write_file(dir / "a" / "big", std::string(100, 'x'));
  write_file(dir / "a" / "b" / "c" / "deep", std::string(7, 'x'));
  write_file(dir / "top", std::string(50, 'x'));
  FolderNode root = scan(dir.path());
  ASSERT_EQ(root.children.size(), 2u);
  const FolderNode& a = root.children[0];
  EXPECT_EQ(a.name, "a");
  EXPECT_TRUE(a.is_dir);
  EXPECT_EQ(a.size, 107u);
  EXPECT_EQ(a.files, 2u);
  ASSERT_EQ(a.children.size(), 2u);
  EXPECT_EQ(a.children[0].name, "big");
  const FolderNode& b = a.children[1];
  EXPECT_EQ(b.path, text(dir / "a" / "b"));
  // These bytes lie one folder further down, in c, which gets no node of its own but still adds to
  // b.
  EXPECT_EQ(b.size, 7u);
  EXPECT_TRUE(b.children.empty());  // the third level carries totals only
  EXPECT_EQ(root.children[1].name, "top");
}

TEST(FolderSizes, LinksAddNothingAndAreNeverEntered) {
  // What lies in outside can be reached only through links, so its bytes in a total mean that a
  // link was followed or, under Wine, that to_file was counted as a file.
  test::TempDir outside, dir;
  auto big = test::make_random_tree(outside.path(), 3, 200, 20);
  write_file(outside / "file", std::string(5000, 'x'));
  write_file(dir / "real" / "own", std::string(10, 'x'));
  // Made as every system here makes them: Unix links under Wine, which
  // lists one to a file as that file (counted there, never entered).
  test::FolderLink to_tree(dir / "to_tree", outside.path());
  test::FolderLink deeper(dir / "real" / "deeper_link", outside.path());
  test::FolderLink to_file(dir / "to_file", outside / "file");
  test::FolderLink loop(dir / "real" / "loop", dir.path());
  if (!to_tree.made() || !deeper.made() || !to_file.made() || !loop.made()) {
    GTEST_SKIP() << "no links here";
  }
#ifndef _WIN32
  fs::create_directory_symlink(".", dir / "dot_loop");
#endif
  const bool wine = test::running_under_wine();
  for (unsigned threads : {1u, 8u}) {
    FolderNode root = threads == 1 ? scan(dir.path()) : scan_parallel(dir.path(), threads);
    // Under Wine to_file adds its 5000 bytes to the 10 of real/own, which makes two files and two
    // children.
    EXPECT_EQ(root.size, wine ? 5010u : 10u) << threads;
    EXPECT_EQ(root.files, wine ? 2u : 1u) << threads;
    EXPECT_EQ(root.denied, 0u) << threads;
    ASSERT_EQ(root.children.size(), wine ? 2u : 1u) << threads;
    // Looked up by name because under Wine to_file, the larger item, comes before real.
    auto real = std::find_if(root.children.begin(), root.children.end(),
                             [](const FolderNode& n) { return n.name == "real"; });
    ASSERT_NE(real, root.children.end());
    EXPECT_EQ(real->children.size(), 1u);
  }
#ifndef _WIN32
  EXPECT_EQ(test::find_total_bytes(dir.path()), 10u);
#endif
  // Shows that the linked tree wasn't empty: an empty one would leave the totals right even if it
  // had been entered.
  EXPECT_GT(big.bytes, 0u);
}

#ifndef _WIN32
// The folder at `arg` walked on one thread and on four, as the user the run
// became; the walk on four fans out over the pool, so it runs afresh.
TROVIK_FRESH_BODY(both_walks) {
  return Json{folder_node_to_value(scan(arg)), folder_node_to_value(scan_parallel(arg, 4))}.dump();
}

// The answer of a fresh run of `body` over the folder as an ordinary user.
std::string walked_unprivileged(const char* body, const fs::path& dir) {
  test::FreshRun run = test::run_fresh(body, text(dir), test::unprivileged_user());
  // The failure text isn't JSON, so callers must rule it out before they parse the answer.
  return run.status == 0 ? run.answer : "child failed";
}

TEST(FolderSizes, AnUnreadableFolderIsDeniedUpToTheRoot) {
  test::TempDir dir;
  // The walk runs as another user, who needs access to the temporary folder itself; otherwise the
  // root would be denied and not just secret.
  fs::permissions(dir.path(), fs::perms::all, fs::perm_options::replace);
  write_file(dir / "a" / "b" / "secret" / "x", std::string(9, 'x'));
  write_file(dir / "a" / "b" / "open", std::string(4, 'x'));
  write_file(dir / "a" / "seen", std::string(3, 'x'));
  ::chmod(text(dir / "a" / "b" / "secret").c_str(), 0);
  // Root reads every folder: an ordinary user does not.
  std::string out = walked_unprivileged("both_walks", dir.path());
  ::chmod(text(dir / "a" / "b" / "secret").c_str(), 0755);
  // Comes after the mode is put back, since a failed assertion leaves the test at once and would
  // leave the folder locked.
  ASSERT_NE(out, "child failed");
  Json both = Json::parse(out);
  EXPECT_EQ(both[0], both[1]);
  const Json& root = both[0];
  EXPECT_EQ(root["denied"], 1);
  EXPECT_EQ(root["size"], 7);
  const Json& a = root["children"][0];
  EXPECT_EQ(a["name"], "a");
  EXPECT_EQ(a["denied"], 1);
  const Json* b = nullptr;
  for (const Json& c : a["children"]) {
    if (c["name"] == "b") b = &c;
  }
  ASSERT_TRUE(b);
  EXPECT_EQ((*b)["denied"], 1);  // kept on the second level: its own count
  EXPECT_EQ((*b)["size"], 4);

  // A root that cannot be listed answers itself with denied 1.
  ::chmod(text(dir / "a").c_str(), 0);
  out = walked_unprivileged("both_walks", dir / "a");
  ::chmod(text(dir / "a").c_str(), 0755);
  ASSERT_NE(out, "child failed");
  for (const Json& denied_root : Json::parse(out)) {
    EXPECT_EQ(denied_root["denied"], 1);
    EXPECT_EQ(denied_root["size"], 0);
    EXPECT_EQ(denied_root["children"], Json::array());
  }
}

TEST(FolderSizes, NamesThatAreNotTextGetReplacementCharacters) {
  test::TempDir dir;
  // The byte E9 opens a three-byte sequence in UTF-8, but a dot follows, so it isn't valid text
  // and becomes U+FFFD, written EF BF BD.
  write_file(dir / "caf\xE9.txt", "12345");
  FolderNode root = scan(dir.path());
  ASSERT_EQ(root.children.size(), 1u);
  EXPECT_EQ(root.children[0].name, "caf\xEF\xBF\xBD.txt");
  EXPECT_EQ(root.children[0].path, text(dir.path()) + "/caf\xEF\xBF\xBD.txt");
  // The JSON library throws on invalid UTF-8 when it writes text, so one bad name passed through
  // unchanged would lose the whole answer.
  EXPECT_NO_THROW(folder_node_to_value(root).dump());
}
#endif

TEST(FolderSizes, FoldersDeeperThan256LevelsCountAsEmpty) {
  test::TempDir dir;
  fs::path here = dir.path();
  std::error_code ec;
  for (int level = 1; level <= 258; ++level) {
    here /= "d";
    fs::create_directory(here, ec);
    if (ec) GTEST_SKIP() << "cannot nest folders this deep here: " << ec.message();
    // One file on each side of the limit, so a limit that is off by one gives 0 or 2 files instead
    // of 1.
    if (level == 256 || level == 257) write_file(here / "f", "x");
  }
  FolderNode root = scan(dir.path());
  EXPECT_EQ(root.files, 1u);  // the file at level 256; level 257 is past the limit
  EXPECT_EQ(scan_parallel(dir.path(), 4).files, 1u);
}

TEST(FolderSizes, ADeadlineThatHasPassedTruncates) {
  test::TempDir dir;
  write_file(dir / "a" / "f", "12345");
  Deadline passed = Deadline::in(-1s);
  FolderNode root = scan_tree(text(dir.path()), 0, 2, 40, passed);
  EXPECT_TRUE(passed.truncated);
  EXPECT_EQ(root.size, 0u);
  Deadline also = Deadline::in(-1s);
  EXPECT_EQ(scan_tree_parallel(text(dir.path()), 2, 40, also, 4).size, 0u);
  EXPECT_TRUE(also.truncated);
  // The same folder with time to spare gives all 5 bytes, so the zeros above come from the
  // deadline and not from the tree.
  Deadline ample = Deadline::in(90s);
  EXPECT_EQ(scan_tree(text(dir.path()), 0, 2, 40, ample).size, 5u);
  EXPECT_FALSE(ample.truncated);
}

// A map whose page is gone stops, truncated, whether it is gone before the
// walk or during it.
TEST(ScanFolder, AMapWhoseCallerIsGoneStops) {
  test::TempDir dir;
  write_file(dir / "sub" / "f", "12345");
  std::atomic<bool> gone{true};
  // A caller that is gone is no error: the answer is still a success, with size 0 and truncated
  // set.
  auto answer = scan_folder(text(dir.path()), &gone);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["truncated"], true);
  EXPECT_EQ((*answer)["root"]["size"], 0);
  gone = false;
  answer = scan_folder(text(dir.path()), &gone);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["truncated"], false);
  EXPECT_EQ((*answer)["root"]["size"], 5);
  // With 90 seconds left, only the flag can change what stop() returns. stop() also sets truncated
  // itself, so the code that asks doesn't have to.
  Deadline during = Deadline::in(90s);
  during.caller_gone = &gone;
  EXPECT_FALSE(during.stop());
  gone = true;
  EXPECT_TRUE(during.stop());
  EXPECT_TRUE(during.truncated);
}

TEST(ScanFolder, AnswersAndRefusals) {
  test::TempDir dir;
  write_file(dir / "sub" / "f", "12345");
  write_file(dir / "file.bin", std::string(300, 'x'));
  auto answer = scan_folder(text(dir.path()));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["truncated"], false);
  EXPECT_TRUE((*answer)["millis"].is_number_unsigned());
  EXPECT_EQ((*answer)["root"]["size"], 305);
  EXPECT_EQ((*answer)["root"]["is_dir"], true);
  std::vector<std::string> keys;
  for (auto& [k, v] : (*answer)["root"].items()) keys.push_back(k);
  // The JSON object lists its keys in sorted order, hence the alphabetical list; a key added, lost
  // or renamed fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"children", "denied", "files", "is_dir", "name", "path",
                                            "size"}));

  auto file = scan_folder(text(dir / "file.bin"));
  ASSERT_TRUE(file);
  EXPECT_EQ((*file)["root"], (Json{{"children", Json::array()},
                                   {"denied", 0},
                                   {"files", 1},
                                   {"is_dir", false},
                                   {"name", "file.bin"},
                                   {"path", text(dir / "file.bin")},
                                   {"size", 300}}));
  auto missing = scan_folder(text(dir / "missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "There's no folder or file at that path. Check it and try again.");

  // These are refused for their form, before it matters whether anything exists there: the text
  // differs from the one for a missing path.
  for (const char* relative : {"", "relative", "sub/f", "./x"}) {
    auto refused = scan_folder(relative);
    ASSERT_FALSE(refused) << relative;
#ifdef _WIN32
    EXPECT_EQ(refused.error(), "Pick a full folder path, like C:\\Users\\you.");
#else
    EXPECT_EQ(refused.error(), "Pick a full folder path, like /home/you.");
#endif
  }
}

TEST(NodeName, Table) {
  struct Case {
    const char* path;
    const char* name;
  };
#ifdef _WIN32
  // A drive or a share has no last part to take, so the whole path is its name. Elsewhere a
  // trailing separator is dropped, and both kinds of slash separate.
  const Case cases[] = {
      {"C:\\", "C:\\"},
      {"C:", "C:"},
      {"C:/", "C:/"},
      {"D:\\Films\\clip.mp4", "clip.mp4"},
      {"D:/Films/clip.mp4", "clip.mp4"},
      {"C:\\Users\\sam\\", "sam"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"\\\\server\\share\\x", "x"},
  };
#else
  // A path ending in .. names no folder by its last part and stays whole. A backslash is an
  // ordinary character in a Linux name, so it doesn't split a\b.
  const Case cases[] = {
      {"/", "/"},         {"/home/sam/", "sam"},    {"/media/films/clip.mp4", "clip.mp4"},
      {"/a/..", "/a/.."}, {"relative", "relative"}, {"/a\\b", "a\\b"},
  };
#endif
  for (const auto& c : cases) EXPECT_EQ(node_name(c.path), c.name) << c.path;
  EXPECT_EQ(node_name("/x/\xFF"), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace trovik::storage
