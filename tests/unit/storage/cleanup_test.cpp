// Cleanup targets, the age rule, measuring and cleaning with their depth
// limit, link attacks on the deleter, the run's figures and the bin.
#include "storage/cleanup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <vector>

#include "common/test_support.h"
#include "platform/clock.h"
#include "platform/path_text.h"
#include "platform/paths.h"
#include "platform/words.h"
#include "storage/cleanup_targets.h"
#include "storage_fixtures.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "store/store_test_support.h"
#endif

namespace trovik::storage {
namespace {

using namespace std::chrono_literals;
using test::now;
using test::old_file;
using test::read_file;
using test::text;

// The bin's name in the cleaned labels: "Recycle Bin", on Linux "Trash".
const std::string kBin(platform::kSystemWords.bin);
using test::vars;
using test::write_file;
namespace fs = std::filesystem;

// In seconds, the unit in which is_old_enough takes its minimum age.
constexpr uint64_t kHour = 3600;

// Sets the entry's last-write time `age` before now (negative: in the future).
void age(const fs::path& p, std::chrono::seconds ago) {
#ifdef _WIN32
  // The library's call cannot open a folder for this.
  const uint64_t ticks = platform::system_time_filetime() -
                         static_cast<uint64_t>(ago.count() * static_cast<int64_t>(kTicksPerSecond));
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder. Only the right to write
  // attributes is asked for, which is enough for SetFileTime.
  HANDLE h = CreateFileW(p.c_str(), FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << p;
  // FILETIME holds the 64-bit tick count as two 32-bit halves, the low one first.
  FILETIME t{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &t));
  CloseHandle(h);
#else
  fs::last_write_time(p, fs::file_time_type::clock::now() - ago);
#endif
}

// The defaults give an everyday target without a minimum age, so a test names only what it is
// about. The path is stored as text and nothing is opened here, so the folder may be missing or be
// swapped later.
CleanupTarget target_of(const fs::path& folder, uint64_t min_age_hours = 0,
                        std::string id = "crash_dumps",
                        CleanupGroup group = CleanupGroup::everyday) {
  return CleanupTarget{.id = std::move(id),
                       .label = "Label",
                       .detail = "Detail",
                       .group = group,
                       .paths = {text(folder)},
                       .min_age_hours = min_age_hours,
                       .default_on = true};
}

// `parts`, written with "/", below `base` in this system's spelling.
fs::path sub(fs::path base, std::string_view parts) {
  // Running to <= size takes the last part too: "Data/a" adds "Data" and then "a", and a text
  // without "/" adds itself once.
  for (size_t start = 0; start <= parts.size();) {
    // When no slash is left, find gives npos, and min turns that into the end of the text.
    size_t slash = std::min(parts.find('/', start), parts.size());
    base /= std::string(parts.substr(start, slash - start));
    start = slash + 1;
  }
  return base;
}

std::vector<std::string> ids_of(const std::vector<CleanupTarget>& targets) {
  std::vector<std::string> out;
  for (const auto& t : targets) out.push_back(t.id);
  return out;
}

// ---- the age rule -----------------------------------------------------------------

TEST(CleanupAge, TicksWholeSecondsAndTheFuture) {
  // The test passes its own "now", so the results do not depend on the clock. A day is 24 * 3600 *
  // 10,000,000 = 864,000,000,000 of these ticks.
  const uint64_t t = 133'000'000'000'000'000;
  const uint64_t s = kTicksPerSecond;
  struct Case {
    uint64_t write_time;
    uint64_t min_age_secs;
    bool old;
  };
  // The limit is inclusive: an age of exactly the minimum is old, one tick less is not. A time in
  // the future is never old, even with minimum 0, where a plain unsigned subtraction would wrap
  // round to a huge age.
  const Case cases[] = {
      {t, 0, true},       // written right now
      {t + 1, 0, false},  // one tick in the future
      {t - 24 * kHour * s, 24 * kHour, true},
      {t - 24 * kHour * s + 1, 24 * kHour, false},  // a tick short of a whole day
      {t - (24 * kHour - 60) * s, 24 * kHour, false},
      {0, 240 * kHour, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_old_enough(c.write_time, t, c.min_age_secs), c.old)
        << c.write_time << " " << c.min_age_secs;
  }
}

// ---- measuring and cleaning -------------------------------------------------------

TEST(CleanTarget, AgeEdgesOfTheTemporaryFiles) {
  // The ages keep a minute's distance from the 24-hour limit, so the time the test itself takes
  // cannot carry a file across it. The lengths 5, 7 and 3 tell which file was counted.
  test::TempDir dir;
  const fs::path temp = dir / "Temp";
  write_file(temp / "almost_a_day", "12345");
  age(temp / "almost_a_day", 23h + 59min);
  write_file(temp / "just_over_a_day", "1234567");
  age(temp / "just_over_a_day", 24h + 1min);
  write_file(temp / "tomorrow", "123");
  age(temp / "tomorrow", -24h);
  CleanupTarget t = target_of(temp, 24, "user_temp");
  // Scan and run get the same moment, so both must pick the same files.
  const uint64_t at = now();

  Deadline deadline = Deadline::in(20s);
  scan_cleanup_target(t, at, deadline);
  // Only just_over_a_day counts, with its 7 bytes. The 5 bytes are too young and the 3 bytes lie
  // in the future.
  EXPECT_EQ(t.size, 7u);
  EXPECT_EQ(t.files, 1u);
  EXPECT_FALSE(t.denied);

  CleanResult r = clean_target(t, at);
  EXPECT_EQ(r.freed, 7u);
  EXPECT_EQ(r.files, 1u);
  // A file kept for its age is not a skipped one; skipped counts what should have gone but could
  // not.
  EXPECT_EQ(r.skipped, 0u);
  EXPECT_TRUE(fs::exists(temp / "almost_a_day"));
  EXPECT_FALSE(fs::exists(temp / "just_over_a_day"));
  EXPECT_TRUE(fs::exists(temp / "tomorrow"));

  // With no minimum age only the future is kept.
  CleanResult any = clean_target(target_of(temp, 0), now());
  // almost_a_day goes now that its age no longer protects it. The file dated tomorrow stays even
  // with minimum 0.
  EXPECT_EQ(any.files, 1u);
  EXPECT_FALSE(fs::exists(temp / "almost_a_day"));
  EXPECT_TRUE(fs::exists(temp / "tomorrow"));
  EXPECT_TRUE(fs::exists(temp));  // the target's own folder stays
}

// Removing a file sets its folder's write time to now. The cleanup must therefore judge a folder
// by the time read when it was listed, or no folder it had just emptied would ever be old enough
// to go.
TEST(CleanTarget, FoldersGoOnceEmptyAndOldByTheirListedTime) {
  test::TempDir dir;
  const fs::path root = dir / "Temp";
  old_file(root / "old_empty_after" / "a");
  old_file(root / "holds_new" / "b");
  write_file(root / "holds_new" / "fresh", "new");
  old_file(root / "young_folder" / "c");
  fs::create_directories(root / "old_and_empty");
  // Folder ages are set after the files are made, because creating an entry renews the folder's
  // write time.
  for (const char* d : {"old_empty_after", "holds_new", "old_and_empty"}) age(root / d, 72h);
  age(root / "young_folder", 1h);

  CleanResult r = clean_target(target_of(root, 24, "user_temp"), now());
  // The three files are a, b and c. The two folders that go are not counted.
  EXPECT_EQ(r.files, 3u);
  EXPECT_FALSE(fs::exists(root / "old_empty_after"));
  EXPECT_FALSE(fs::exists(root / "old_and_empty"));
  EXPECT_TRUE(fs::exists(root / "holds_new" / "fresh"));
  // A folder that has to stay does not protect its old files: b goes, and fresh keeps holds_new
  // alive.
  EXPECT_FALSE(fs::exists(root / "holds_new" / "b"));
  // Emptied, but written an hour ago by its listing: it stays.
  EXPECT_TRUE(fs::exists(root / "young_folder"));
  EXPECT_FALSE(fs::exists(root / "young_folder" / "c"));
}

// Levels are counted from the target's folder: the first "d" in cache is level 1. A file inside
// the level 64 folder is still reached; one inside level 65 is neither measured nor removed.
TEST(CleanTarget, SixtyFourLevelsDownAreCleanedSixtyFiveAreNot) {
  test::TempDir dir;
  fs::path here = dir / "cache";
  fs::path at64, at65;
  for (int level = 1; level <= 65; ++level) {
    here /= "d";
    if (level == 64) at64 = here;
    if (level == 65) at65 = here;
  }
  std::error_code ec;
  fs::create_directories(at65, ec);
  // Some systems limit the path length, and then the depth limit cannot be tried at all.
  if (ec) GTEST_SKIP() << "cannot nest folders this deep here: " << ec.message();
  old_file(at64 / "f64", "64");
  old_file(at65 / "f65", "sixty-five");

  CleanupTarget t = target_of(dir / "cache");
  Deadline deadline = Deadline::in(20s);
  scan_cleanup_target(t, now(), deadline);
  EXPECT_EQ(t.files, 1u);
  // The 2 bytes are the text "64"; the ten bytes of "sixty-five" would show here if the scan went
  // one level too far.
  EXPECT_EQ(t.size, 2u);
  CleanResult r = clean_target(t, now());
  EXPECT_EQ(r.files, 1u);
  EXPECT_FALSE(fs::exists(at64 / "f64"));
  EXPECT_TRUE(fs::exists(at65 / "f65"));
}

// One of the two folders is missing. That marks the target as denied, yet the folder that can be
// read is still measured.
TEST(ScanCleanupTarget, DeniedOnlyForItsOwnFoldersAndTheDeadline) {
  test::TempDir dir;
  old_file(dir / "a" / "x", "1234");
  CleanupTarget t = CleanupTarget{.id = "error_reports",
                                  .label = "Error reports",
                                  .detail = "",
                                  .group = CleanupGroup::everyday,
                                  .paths = {text(dir / "a"), text(dir / "missing")},
                                  .default_on = true};
  Deadline deadline = Deadline::in(20s);
  scan_cleanup_target(t, now(), deadline);
  EXPECT_TRUE(t.denied);
  EXPECT_EQ(t.size, 4u);

  CleanupTarget late = target_of(dir / "a");
  // A deadline already passed stops the scan before it counts anything. The truncated flag tells
  // this zero from that of an empty folder.
  Deadline passed = Deadline::in(-1s);
  scan_cleanup_target(late, now(), passed);
  EXPECT_EQ(late.size, 0u);
  EXPECT_TRUE(passed.truncated);
}

#ifndef _WIN32
// Root may remove anything; an ordinary user meets a file it cannot remove.
TEST(CleanTarget, FilesThatCannotGoAreSkipped) {
  test::TempDir dir;
  // The cleanup below runs as another user when the tests run as root, and that user must be able
  // to pass through the temporary folder.
  fs::permissions(dir.path(), fs::perms::all, fs::perm_options::replace);
  const fs::path root = dir / "cache";
  old_file(root / "locked" / "kept", "12");
  old_file(root / "gone", "123");
  // The cache is the cleaning user's own (nobody when the tests run as
  // root); the locked folder inside is another user's.
  if (::geteuid() == 0) {
    // Removing an entry takes write permission on the folder that holds it, so the cache folder
    // itself must belong to the cleaning user for "gone" to go.
    ASSERT_EQ(::chown(root.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown((root / "gone").c_str(), 65534, 65534), 0);
  }
  // Read and execute without write: the folder can be listed and its file seen, but nothing in it
  // can be removed.
  fs::permissions(root / "locked", fs::perms::owner_read | fs::perms::owner_exec |
                                       fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
  // The figures come back as one text because that is what run_unprivileged hands to the caller.
  std::string out = test::run_unprivileged([&] {
    CleanResult r = clean_target(target_of(root), now());
    return std::to_string(r.freed) + " " + std::to_string(r.files) + " " +
           std::to_string(r.skipped);
  });
  // Write permission is given back so that the temporary folder can be cleared at the end.
  fs::permissions(root / "locked", fs::perms::all, fs::perm_options::replace);
  // Three bytes and one file are "gone"; the single skip is "kept", whose 2 bytes must not show up
  // as freed.
  EXPECT_EQ(out, "3 1 1");
  EXPECT_TRUE(fs::exists(root / "locked" / "kept"));
}
#endif

#ifdef _WIN32
TEST(CleanTarget, AReadOnlyFileGoesOnceTheAttributeIsCleared) {
  test::TempDir dir;
  const fs::path file = dir / "cache" / "locked.bin";
  old_file(file, "12345");
  // Windows refuses to delete a file that has this attribute, so the cleanup succeeds only if it
  // clears the attribute first.
  ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
  CleanResult r = clean_target(target_of(dir / "cache"), now());
  EXPECT_EQ(r.files, 1u);
  EXPECT_EQ(r.freed, 5u);
  EXPECT_EQ(r.skipped, 0u);
  EXPECT_FALSE(fs::exists(file));
}

// Names are the same in any case on Windows: a target named in another case
// than its folder lists it is that folder.
TEST(CleanTarget, AFolderNamedInAnotherCase) {
  test::TempDir dir;
  old_file(dir / "Cache" / "data_1", "12345");
  // The folder is listed as "Cache" and the target says "CACHE". Comparing the two names exactly
  // would take the folder for another one and clean nothing.
  CleanResult r = clean_target(target_of(dir / "CACHE"), now());
  EXPECT_EQ(r.files, 1u);
  EXPECT_FALSE(fs::exists(dir / "Cache" / "data_1"));
}

// The plain form reads some listed names as another file: a trailing dot or
// blank is dropped ("name." is "name") and a device name is the device.
TEST(CleanTarget, ListedNamesAreTakenAsTheyStand) {
  test::TempDir dir;
  const fs::path root = dir / "cache";
  fs::create_directories(root);
  const std::wstring verbatim = L"\\\\?\\" + root.wstring() + L"\\";
  // CREATE_NEW fails if the name already exists, so twins that fell together into one file would
  // stop the test here. Both lambdas return nothing because ASSERT macros need a void function.
  auto file = [&](const wchar_t* name, bool old) {
    fs::path p = verbatim + name;
    HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << p;
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(h, "12345", 5, &written, nullptr));
    CloseHandle(h);
    if (old) age(p, 30 * 24h);
  };
  auto folder = [&](const wchar_t* name, bool old) {
    fs::path p = verbatim + name;
    ASSERT_TRUE(CreateDirectoryW(p.c_str(), nullptr)) << p;
    if (old) age(p, 30 * 24h);
  };
  // The young twins stay; the old odd names go.
  file(L"name", false);
  file(L"name.", true);
  file(L"name ", true);
  file(L"aux", true);
  folder(L"sub", false);
  folder(L"sub.", true);
  // With a minimum of 24 hours, a cleanup that read "name." as "name" would meet the young twin
  // and leave the old file behind.
  CleanResult r = clean_target(target_of(root, 24), now());
  // These are "name.", "name " and "aux", 5 bytes each, which makes 15. The folder "sub." goes too
  // but does not count as a file.
  EXPECT_EQ(r.files, 3u);
  EXPECT_EQ(r.freed, 15u);
  std::vector<std::wstring> left;
  for (const auto& e : fs::directory_iterator(fs::path(verbatim))) {
    left.push_back(e.path().filename().wstring());
  }
  // A folder lists its entries in no fixed order, so they are sorted before the comparison.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::wstring>{L"name", L"sub"}));
}
#endif

using test::exact_path;

// ---- links --------------------------------------------------------------------------

class LinkAttack : public ::testing::Test {
 protected:
  // Everything outside is made old, so its age would not protect it if the deleter ever got there.
  // The single file in junk is the one legitimate catch, hence the count of 1 in the tests below.
  void SetUp() override {
    old_file(outside_ / "precious" / "a", "keep me");
    old_file(outside_ / "precious" / "deeper" / "b", "and me");
    age(outside_ / "precious", 72h);
    old_file(root_ / "junk" / "x", "junk");
  }

  // Links as every system here makes them (Unix links under Wine), kept
  // until `unlink_all` or the end of the test.
  bool link(const fs::path& target, const fs::path& at) {
    // The arguments change places here: this helper takes the target first, FolderLink the place
    // of the link. The result is false where the system cannot make links, and the callers then
    // skip.
    links_.push_back(std::make_unique<test::FolderLink>(at, target));
    return links_.back()->made();
  }
  void unlink_all() { links_.clear(); }

  static bool is_link(const fs::path& p) {
#ifdef _WIN32
    DWORD attributes = GetFileAttributesW(p.c_str());
    // A failed query returns a value with every bit set, which would look like a link, so it is
    // ruled out first. The reparse bit covers junctions as well as symbolic links.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
#else
    return fs::is_symlink(p);
#endif
  }

  void expect_outside_intact() {
    EXPECT_EQ(read_file(outside_ / "precious" / "a"), "keep me");
    EXPECT_EQ(read_file(outside_ / "precious" / "deeper" / "b"), "and me");
  }

  // There is no minimum age, so a link or file that survives was spared for what it is and not for
  // being young.
  CleanupTarget target() const { return target_of(root_.path()); }

  test::TempDir outside_, root_;
  std::vector<std::unique_ptr<test::FolderLink>> links_;  // gone before the folders
};

// Links to a full folder, an empty one and a file, at the top and deeper
// down: none is followed, and what each leads to stays.
TEST_F(LinkAttack, ALinkPlantedInsideIsNeitherFollowedNorDeleted) {
  fs::create_directories(outside_ / "empty");
  age(outside_ / "empty", 72h);
  fs::create_directories(root_ / "deep" / "er");
  age(root_ / "deep" / "er", 72h);
  age(root_ / "deep", 72h);
  // The chain stops at the first link that cannot be made, and the test is then skipped as a
  // whole.
  bool made = link(outside_ / "precious", root_ / "planted") &&
              link(outside_ / "precious", root_ / "deep" / "er" / "planted") &&
              link(outside_ / "empty", root_ / "to_empty") &&
              link(outside_ / "precious" / "a", root_ / "to_file");
  if (!made) GTEST_SKIP() << "no links here";
  CleanupTarget t = target();
  Deadline deadline = Deadline::in(20s);
  scan_cleanup_target(t, now(), deadline);
  // Wine lists a link to a file as a plain file: the scan counts it, the
  // removal never takes it.
  EXPECT_EQ(t.files, test::running_under_wine() ? 2u : 1u);
  CleanResult r = clean_target(t, now());
  // Only junk/x is removed, on every system, whatever the scan counted.
  EXPECT_EQ(r.files, 1u);
  expect_outside_intact();
  EXPECT_TRUE(fs::is_directory(outside_ / "empty"));
  // The links themselves stay too, even the one to an empty folder, which could otherwise pass for
  // an old, empty folder to remove.
  EXPECT_TRUE(is_link(root_ / "planted"));
  EXPECT_TRUE(is_link(root_ / "deep" / "er" / "planted"));
  EXPECT_TRUE(is_link(root_ / "to_empty"));
  EXPECT_TRUE(fs::exists(root_ / "to_file"));
}

// The target was measured while junk was a real folder. The run must look at each folder again and
// not act on what the scan saw.
TEST_F(LinkAttack, AFolderReplacedByALinkBetweenScanAndRun) {
  CleanupTarget t = target();
  Deadline deadline = Deadline::in(20s);
  scan_cleanup_target(t, now(), deadline);
  EXPECT_EQ(t.files, 1u);
  fs::rename(root_ / "junk", root_ / "moved");
  if (!link(outside_ / "precious", root_ / "junk")) GTEST_SKIP() << "no links here";
  clean_target(t, now());
  expect_outside_intact();
  unlink_all();

  // The target's own folder swapped for a link: nothing is cleaned at all.
  test::TempDir parent;
  fs::create_directory(parent / "Temp");
  // The target holds only the path as text, so it still names the place after the folder has been
  // replaced by a link.
  CleanupTarget swapped = target_of(parent / "Temp");
  fs::remove(parent / "Temp");
  ASSERT_TRUE(link(outside_ / "precious", parent / "Temp"));
  CleanResult r = clean_target(swapped, now());
  // The check covers the target's own folder as well as its contents: a link in its place ends the
  // cleanup before any file is looked at.
  EXPECT_EQ(r.files, 0u);
  expect_outside_intact();
}

TEST_F(LinkAttack, AFolderSwappedDuringTheRun) {
  bool linked = true;
  // Between listing "junk" and acting on it, it becomes a link outside.
  CleanResult r = clean_target(target(), now(), [&](const std::string& name) {
    if (name != "junk") return;
    fs::rename(root_ / "junk", root_ / "elsewhere");
    linked = link(outside_ / "precious", root_ / "junk");
  });
  if (!linked) GTEST_SKIP() << "no links here";
  expect_outside_intact();
  EXPECT_TRUE(is_link(root_ / "junk"));
  // The target's only file moved away with the real junk, so nothing is left to remove, and the
  // file behind the link must not be counted.
  EXPECT_EQ(r.files, 0u);

  // Swapped once the deleter is inside it: it works on the folder it holds
  // (which Windows lets nobody rename meanwhile).
  unlink_all();
  // The real folder goes back to its old name, which is possible only once unlink_all has taken
  // the link away.
  fs::rename(root_ / "elsewhere", root_ / "junk");
  age(root_ / "junk", 72h);
  bool swapped = false;
  r = clean_target(target(), now(), [&](const std::string& name) {
    // The name x identifies the moment when the deleter is already inside junk. The flag makes
    // sure that the swap is tried only once.
    if (name != "x" || swapped) return;
    swapped = true;
    std::error_code ec;
    // A refused rename is a valid outcome, so the error goes into ec and no link is made; the
    // cleanup then simply goes on in junk.
    fs::rename(root_ / "junk", root_ / "held", ec);
    if (!ec) link(outside_ / "precious", root_ / "junk");
  });
  expect_outside_intact();
  // True in both outcomes: either the rename worked and x was deleted from the folder under its
  // new name, or "held" never came to exist.
  EXPECT_FALSE(fs::exists(root_ / "held" / "x"));
}

// Names that differ only in case (Linux's file systems, which Wine uses, tell
// them apart) or in a trailing dot or blank (which Wine's final paths leave
// out, of every name on the path): a link to such a near name, in the
// target's own place or inside it, leads nowhere the cleanup goes, and the
// target's own files still go.
TEST_F(LinkAttack, ALinkToANearName) {
  // All paths are relative to a fresh temporary folder and use "/". Link is where the link is
  // placed, to is what it leads to, and target is the folder handed to the cleanup.
  struct Case {
    const char* what;
    std::vector<std::string> folders;  // made first, in order
    std::string kept;                  // an old file the link leads to, or into
    std::string junk;                  // an old file of the target's own, if any
    std::string link, to, target;
  };
  // In the second case junk holds its own old file x and a link f that leads to Junk/f. Cleaning
  // "junk" must remove x, count 1, and leave Junk/f alone. In the first case the target is itself
  // a link, so the count is 0.
  const Case cases[] = {
      {"the target is a link, case", {"Data"}, "Data/a", "", "data", "Data", "data"},
      {"a link inside, case", {"Junk", "junk"}, "Junk/f", "junk/x", "junk/f", "Junk/f", "junk"},
      {"the target is a link, a trailing dot", {"data"}, "data/a", "", "data.", "data", "data."},
      {"a link inside, a trailing blank", {"t", "t "}, "t/f", "t /x", "t /f", "t/f", "t "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    bool made = true;
    for (const std::string& f : c.folders)
      made = made && test::make_exact_folder(sub(dir.path(), f));
    // Wine finds a name without its case too; elsewhere such names are one.
    if (!made || (!test::running_under_wine() && fs::exists(exact_path(sub(dir.path(), c.link))))) {
      // Only this case is passed over, and the others still run; a skip here would end the whole
      // test.
      std::cout << "[   NOTE   ] " << c.what << ": the names are one name here\n";
      continue;
    }
    // Names that end in a dot or a blank must reach the system as spelled, so each path goes
    // through exact_path before it is used.
    old_file(exact_path(sub(dir.path(), c.kept)), "keep me");
    if (!c.junk.empty()) old_file(exact_path(sub(dir.path(), c.junk)), "junk");
    {
      // The inner block ends the link's life before remove_exact clears the folder, so that
      // clearing never meets a link.
      test::FolderLink link(exact_path(sub(dir.path(), c.link)), sub(dir.path(), c.to));
      if (!link.made()) GTEST_SKIP() << "no links here";
      CleanResult r = clean_target(target_of(sub(dir.path(), c.target)), now());
      EXPECT_EQ(read_file(exact_path(sub(dir.path(), c.kept))), "keep me");
      // The count is 1 where the target has a junk file of its own and 0 where the target is the
      // link. A file reached through the link would raise it.
      EXPECT_EQ(r.files, c.junk.empty() ? 0u : 1u);
      if (!c.junk.empty()) {
        EXPECT_FALSE(fs::exists(exact_path(sub(dir.path(), c.junk))));
      }
    }
    test::remove_exact(dir.path());
  }
}

// ---- targets ------------------------------------------------------------------------

// Every base folder a target reads, inside one temporary folder.
class Targets : public ::testing::Test {
 protected:
  // Windows and XDG variables are set together, so one map serves both systems. It is returned by
  // value, and a test can change its copy freely.
  std::map<std::string, std::string> base() const {
    return {{"USERPROFILE", text(dir_ / "home")},      {"LOCALAPPDATA", text(dir_ / "local")},
            {"TEMP", text(dir_ / "local" / "Temp")},   {"SystemRoot", text(dir_ / "win")},
            {"ProgramData", text(dir_ / "pd")},        {"XDG_CACHE_HOME", text(dir_ / "cache")},
            {"XDG_CONFIG_HOME", text(dir_ / "config")}};
  }

  // A Chromium browser's profiles as this system lays them out.
  void chromium(const std::string& windows_folder, const std::string& linux_folder,
                const std::vector<std::string>& profiles) {
    // On Windows config and cache are the same folder; on Linux they are two trees, and a profile
    // is recognised in one while its caches are looked up in the other.
    const fs::path config = platform::kWindowsPaths ? sub(dir_ / "local", windows_folder)
                                                    : sub(dir_ / "config", linux_folder);
    const fs::path cache = platform::kWindowsPaths ? sub(dir_ / "local", windows_folder)
                                                   : sub(dir_ / "cache", linux_folder);
    // This cache belongs to the browser as a whole and not to a profile, so it appears once, ahead
    // of the profile caches.
    fs::create_directories(cache / "GrShaderCache");
    for (const std::string& p : profiles) {
      write_file(config / p / "Preferences", "{}");
      fs::create_directories(cache / p / "Cache");
      fs::create_directories(cache / p / "GPUCache");
    }
    // Crashpad has a Cache folder like a real profile, so only the missing Preferences file keeps
    // it out of the target's paths.
    fs::create_directories(cache / "Crashpad" / "Cache");  // no Preferences: no profile
  }

  test::TempDir dir_;
};

TEST_F(Targets, FoundFromTheEnvironmentInTableOrder) {
  fs::create_directories(dir_ / "local" / "Temp");
  fs::create_directories(dir_ / "local" / "CrashDumps");
  fs::create_directories(dir_ / "local" / "NVIDIA" / "GLCache");
  fs::create_directories(dir_ / "local" / "npm-cache" / "_cacache");
  fs::create_directories(dir_ / "win" / "Temp");
  fs::create_directories(dir_ / "pd" / "Microsoft" / "Windows" / "WER" / "ReportQueue");
  chromium("Google/Chrome/User Data", "google-chrome", {"Default", "Profile 1"});
  const fs::path firefox = platform::kWindowsPaths ? sub(dir_ / "local", "Mozilla/Firefox/Profiles")
                                                   : sub(dir_ / "cache", "mozilla/firefox");
  fs::create_directories(firefox / "abc.default" / "cache2");
  // A Firefox profile without cache2 adds no path; only abc.default shows up below.
  fs::create_directories(firefox / "no-cache.profile");

  auto targets = cleanup_targets(vars(base()));
  // The order is that of the target table and not the order in which the folders were made.
  // Targets without an existing folder are left out, so the fixed indexes used below hold.
  EXPECT_EQ(ids_of(targets),
            (std::vector<std::string>{"user_temp", "crash_dumps", "shader_cache", "chrome",
                                      "firefox", "npm", "windows_temp", "system_error_reports"}));
  const CleanupTarget& chrome = targets[3];
  const fs::path cache = platform::kWindowsPaths ? sub(dir_ / "local", "Google/Chrome/User Data")
                                                 : dir_ / "cache" / "google-chrome";
  std::vector<std::string> profile_caches = {text(cache / "GrShaderCache")};
  // Profiles come in listing order; each brings its existing caches in order.
  std::vector<std::string> a = {text(cache / "Default" / "Cache"),
                                text(cache / "Default" / "GPUCache")};
  std::vector<std::string> b = {text(cache / "Profile 1" / "Cache"),
                                text(cache / "Profile 1" / "GPUCache")};
  // One browser-wide cache plus two caches for each of the two profiles: 1 + 2 * 2 = 5.
  EXPECT_EQ(chrome.paths.size(), 5u);
  EXPECT_EQ(chrome.paths[0], profile_caches[0]);
  // The order in which a system lists the two profiles is not fixed, so both are accepted. If
  // Default comes first, its Cache and GPUCache must come before those of Profile 1; the caches of
  // two profiles never mix.
  bool a_first = chrome.paths[1] == a[0];
  std::vector<std::string> rest(chrome.paths.begin() + 1, chrome.paths.end());
  std::vector<std::string> expected = a_first ? a : b;
  expected.insert(expected.end(), (a_first ? b : a).begin(), (a_first ? b : a).end());
  EXPECT_EQ(rest, expected);
  EXPECT_EQ(chrome.app, "chrome.exe");
  EXPECT_EQ(chrome.group, CleanupGroup::browser);
  EXPECT_EQ(targets[4].paths, std::vector<std::string>{text(firefox / "abc.default" / "cache2")});
  EXPECT_EQ(targets[2].paths,
            std::vector<std::string>{text(dir_ / "local" / "NVIDIA" / "GLCache")});
  EXPECT_EQ(targets[7].paths.size(), 1u);  // only the queue exists
  EXPECT_EQ(targets[6].min_age_hours, 48u);

  // The admin targets stay in the safe list although their folders are
  // protected; a user_temp inside the Windows folder does not.
  auto env = base();
  // The temporary folder now lies inside the Windows folder, which is protected.
  env["TEMP"] = text(dir_ / "win" / "Temp");
  auto safe = safe_cleanup_targets(vars(env));
  EXPECT_EQ(ids_of(safe),
            (std::vector<std::string>{"crash_dumps", "shader_cache", "chrome", "firefox", "npm",
                                      "windows_temp", "system_error_reports"}));
  // cleanup_targets itself still lists user_temp; only the safe list leaves it out. Code that
  // deletes has to start from the safe list.
  EXPECT_EQ(ids_of(cleanup_targets(vars(env)))[0], "user_temp");
}

#ifndef _WIN32
// Chromium on Linux splits its caches between two trees. Paths from the cache tree come first,
// then those from the config tree, and within the latter the browser-wide folders precede the
// profile's.
TEST_F(Targets, LinuxBrowsersKeepTheirGraphicsCachesInTheConfigFolder) {
  const fs::path config = dir_ / "config" / "microsoft-edge";
  const fs::path cache = dir_ / "cache" / "microsoft-edge";
  write_file(config / "Default" / "Preferences", "{}");
  for (const fs::path& p :
       {config / "ShaderCache", config / "GrShaderCache", config / "Default" / "GPUCache",
        cache / "Default" / "Cache", cache / "Default" / "Code Cache"}) {
    fs::create_directories(p);
  }
  auto targets = cleanup_targets(vars(base()));
  // Found by id and not by index, so the test does not depend on which other targets exist.
  auto edge = std::find_if(targets.begin(), targets.end(),
                           [](const CleanupTarget& t) { return t.id == "edge"; });
  ASSERT_NE(edge, targets.end());
  EXPECT_EQ(edge->paths,
            (std::vector<std::string>{text(cache / "Default" / "Cache"),
                                      text(cache / "Default" / "Code Cache"),
                                      text(config / "ShaderCache"), text(config / "GrShaderCache"),
                                      text(config / "Default" / "GPUCache")}));
}
#endif

TEST_F(Targets, OnlyRealFoldersAndTheTemporaryFolderNameRule) {
  fs::create_directories(dir_ / "home" / "stuff");
  fs::create_directories(dir_ / "local");
  fs::create_directories(dir_ / "real_crash");
  std::error_code ec;
  // If no link can be made, the error is ignored: CrashDumps then does not exist, and the check
  // below that it is no target still holds.
  fs::create_directory_symlink(dir_ / "real_crash", dir_ / "local" / "CrashDumps", ec);
  struct Case {
    std::string temp;
    bool kept;
  };
  // These folders really exist, so a refusal cannot be put down to a missing folder.
  fs::create_directories(dir_ / "MyTMP");
  fs::create_directories(dir_ / "Temp");
  fs::create_directories(dir_ / "x" / "templates");
  // The last folder name must contain "temp" or "tmp" in any case: "MyTMP" and "templates" pass,
  // "home" and "stuff" do not. Slashes at the end are ignored when the name is taken, and a
  // relative path is refused.
  const Case cases[] = {
      {text(dir_ / "home"), false},       {text(dir_ / "home" / "stuff"), false},
      {text(dir_ / "MyTMP"), true},       {text(dir_ / "Temp") + "/", true},
      {text(dir_ / "Temp") + "//", true}, {text(dir_ / "x" / "templates"), true},
      {"relative/Temp", false},
  };
  for (const Case& c : cases) {
    auto env = base();
    env["TEMP"] = c.temp;
    auto targets = cleanup_targets(vars(env));
    // user_temp is first in the table, so if it was accepted it stands at index 0.
    bool has = !targets.empty() && targets[0].id == "user_temp";
    EXPECT_EQ(has, c.kept) << c.temp;
  }
  // A link in a target's place is no folder of its own.
  for (const auto& t : cleanup_targets(vars(base()))) EXPECT_NE(t.id, "crash_dumps");
  // With LOCALAPPDATA unset the local folders come from USERPROFILE.
  fs::create_directories(dir_ / "home" / "AppData" / "Local" / "CrashDumps");
  auto env = base();
  env.erase("LOCALAPPDATA");
  auto targets = cleanup_targets(vars(env));
  ASSERT_FALSE(targets.empty());
  // No Temp folder was made under "local", so user_temp is absent and crash_dumps moves up to the
  // front.
  EXPECT_EQ(targets[0].id, "crash_dumps");
  // Nothing set: only the Windows folder's own fallback (C:\Windows) can exist.
  for (const auto& t : cleanup_targets(vars({}))) EXPECT_EQ(t.group, CleanupGroup::admin) << t.id;
}

// The helper runs with more rights than the program that starts it, so its folders must come from
// the system and not from variables the starting process can set.
TEST(CleanupTargets, TheHelpersLookupAsksTheSystemForItsFolders) {
  test::ScopedEnv planted("SystemRoot", text(fs::temp_directory_path() / "planted-windows"));
  test::ScopedEnv planted_data("ProgramData", text(fs::temp_directory_path() / "planted-data"));
  EnvLookup env = helper_env();
  EXPECT_EQ(env("SystemRoot"), platform::system_folder_var("SystemRoot"));
  EXPECT_EQ(env("ProgramData"), platform::system_folder_var("ProgramData"));
  if (platform::kWindowsPaths) {
    ASSERT_TRUE(env("SystemRoot"));
    // Comparing with system_folder_var alone would not notice if that call read the environment
    // too, so the planted text is looked for directly.
    EXPECT_EQ(env("SystemRoot")->find("planted"), std::string::npos);
    ASSERT_TRUE(env("ProgramData"));
    EXPECT_EQ(env("ProgramData")->find("planted"), std::string::npos);
  } else {
    // Linux has no Windows folder to report, so here the helper finds nothing to clean.
    EXPECT_FALSE(env("SystemRoot"));
  }
}

TEST(CleanupTargets, ValueKeys) {
  // Only some fields are given, yet every key is expected: fields left at their defaults are
  // written as well, so a reader need not handle missing ones.
  Json v = cleanup_target_to_value(CleanupTarget{.id = "npm",
                                                 .label = "npm cache",
                                                 .detail = "d",
                                                 .group = CleanupGroup::dev,
                                                 .paths = {"/x"}});
  std::vector<std::string> keys;
  for (auto& [k, _] : v.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"app", "default_on", "denied", "detail", "files", "group",
                                      "id", "label", "min_age_hours", "paths", "size"}));
  EXPECT_EQ(v["paths"], Json::array({"/x"}));
}

// ---- scan and run ---------------------------------------------------------------------

RecycleBin fake_bin(std::optional<platform::BinTotals> totals, uint32_t code, int* emptied) {
  // Stands in for the real bin with fixed totals and a fixed answer code. The counter is held by
  // pointer, so it must outlive the bin, and it shows whether a test emptied anything.
  return {[totals] { return totals; },
          [code, emptied] {
            ++*emptied;
            return BinEmptied{code};
          }};
}

TEST(ScanCleanup, KeepsWhatFreesBytesAndTheBinRow) {
  test::TempDir dir;
  old_file(dir / "a" / "f", "12345");
  fs::create_directories(dir / "empty");
  // One target for each outcome: one with bytes is kept, an empty one is dropped, and a missing
  // one is kept because it is denied and its size is therefore unknown. The empty admin target
  // shows that the admin group alone does not keep a row.
  std::vector<CleanupTarget> targets = {
      target_of(dir / "a", 0, "crash_dumps"),
      target_of(dir / "empty", 0, "npm", CleanupGroup::dev),
      target_of(dir / "missing", 0, "windows_temp", CleanupGroup::admin),
      target_of(dir / "empty", 0, "windows_update", CleanupGroup::admin),
  };
  int emptied = 0;
  // The bin is not among the targets passed in; its row is added at the end from the totals, 700
  // bytes in 3 items.
  auto items = scan_cleanup(targets, now(), fake_bin(platform::BinTotals{700, 3}, 0, &emptied));
  ASSERT_EQ(ids_of(items),
            (std::vector<std::string>{"crash_dumps", "windows_temp", "recycle_bin"}));
  EXPECT_EQ(items[0].size, 5u);
  EXPECT_EQ(items[0].files, 1u);
  EXPECT_TRUE(items[1].denied);
  Json bin_row = Json::parse(R"({"app":"","default_on":false,"denied":false,
              "detail":"Files you already deleted. Emptying the bin removes them for good.",
              "files":3,"group":"bin","id":"recycle_bin","label":"",
              "min_age_hours":0,"paths":[],"size":700})");
  // The label differs between systems, so it is filled in after parsing the otherwise fixed row.
  bin_row["label"] = kBin;
  EXPECT_EQ(cleanup_target_to_value(items[2]), bin_row);
  EXPECT_EQ(cleanup_target_to_value(items[0])["group"], "everyday");
  EXPECT_EQ(cleanup_target_to_value(items[1])["group"], "admin");
  // Scanning only asks for totals and must never empty the bin.
  EXPECT_EQ(emptied, 0);
  // Without totals there is no bin row, and the same holds for four items of 0 bytes, since
  // emptying them would free nothing.
  for (auto totals :
       {std::optional<platform::BinTotals>{}, std::optional(platform::BinTotals{0, 4})}) {
    auto none = scan_cleanup(targets, now(), fake_bin(totals, 0, &emptied));
    EXPECT_EQ(ids_of(none), (std::vector<std::string>{"crash_dumps", "windows_temp"}));
  }
}

class RunCleanup : public ::testing::Test {
 protected:
  void SetUp() override {
    old_file(dir_ / "dumps" / "d.dmp", std::string(1000, 'd'));
    old_file(dir_ / "chrome" / "c", std::string(20, 'c'));
    // The two admin folders are never created. Their ids are only passed to the admin callback, so
    // a run that tried to clean them itself would find nothing.
    targets_ = {
        target_of(dir_ / "dumps", 0, "crash_dumps"),
        CleanupTarget{.id = "chrome",
                      .label = "Chrome cache",
                      .detail = "",
                      .group = CleanupGroup::browser,
                      .paths = {text(dir_ / "chrome")},
                      .default_on = true,
                      .app = "chrome.exe"},
        CleanupTarget{.id = "windows_temp",
                      .label = "Windows temporary files",
                      .detail = "",
                      .group = CleanupGroup::admin,
                      .paths = {text(dir_ / "wt")},
                      .min_age_hours = 48},
        CleanupTarget{.id = "delivery_opt",
                      .label = "Delivery Optimization files",
                      .detail = "",
                      .group = CleanupGroup::admin,
                      .paths = {text(dir_ / "do")},
                      .min_age_hours = 72},
    };
    // The change title lists labels, so this target needs one that can be told apart from the
    // default "Label".
    targets_[0].label = "Crash dumps";
  }

  // Runs the picked ids with chrome always busy, a bin of 300 bytes in 2 items, and the given
  // answer from the elevated part. The recorded admin calls start afresh each time, but emptied_
  // keeps counting over several runs in one test.
  CleanupRun run(const std::vector<std::string>& ids, Result<uint32_t> admin_answer = 0u,
                 uint32_t bin_code = 0) {
    admin_calls_.clear();
    return run_cleanup(
        targets_, ids, now(), [](const CleanupTarget& t) { return t.app == "chrome.exe"; },
        fake_bin(platform::BinTotals{300, 2}, bin_code, &emptied_),
        [&](const std::vector<std::string>& admin_ids) {
          admin_calls_.push_back(admin_ids);
          return admin_answer;
        });
  }

  test::TempDir dir_;
  std::vector<CleanupTarget> targets_;
  std::vector<std::vector<std::string>> admin_calls_;
  int emptied_ = 0;
};

TEST_F(RunCleanup, NothingPickedAnswersNothing) {
  CleanupRun r = run({});
  EXPECT_EQ(
      cleanup_run_to_value(r),
      Json::parse(R"({"admin":"none","busy":[],"errors":[],"files":0,"freed":0,"skipped":0})"));
  // With nothing to do for the admin part the callback must not be called at all, since in real
  // use it starts the elevated helper.
  EXPECT_TRUE(admin_calls_.empty());
  EXPECT_EQ(emptied_, 0);
  EXPECT_TRUE(fs::exists(dir_ / "dumps" / "d.dmp"));
}

TEST_F(RunCleanup, LocalBusyBinAndAdminInOneRun) {
  // The list has a duplicate, an unknown id and an id in the wrong case. The duplicate is cleaned
  // once and the other two are ignored without an error, since ids match exactly.
  CleanupRun r = run({"chrome", "crash_dumps", "crash_dumps", "nonsense", "recycle_bin",
                      "delivery_opt", "windows_temp", "Crash_Dumps"},
                     1024u);
  // The elevated part answers 1024 megabytes, so the sum is 1000 + 300 + 1,073,741,824 bytes.
  EXPECT_EQ(r.freed, 1000u + 300u + 1'073'741'824u);
  // One dump and the two bin items. The helper's code tells only an amount, so admin targets add
  // no files.
  EXPECT_EQ(r.files, 1u + 2u);
  EXPECT_EQ(r.busy, std::vector<std::string>{"Chrome cache"});
  // Local targets come first, then the bin, then the admin targets. Chrome is missing because it
  // was busy.
  EXPECT_EQ(r.cleaned, (std::vector<std::string>{"Crash dumps", kBin, "Windows temporary files",
                                                 "Delivery Optimization files"}));
  EXPECT_EQ(r.admin, "ok");
  EXPECT_TRUE(r.errors.empty());
  // Both admin ids travel in one call, so the user is asked for elevation once. They follow the
  // table's order, although delivery_opt was picked first.
  EXPECT_EQ(admin_calls_,
            (std::vector<std::vector<std::string>>{{"windows_temp", "delivery_opt"}}));
  EXPECT_EQ(emptied_, 1);
  EXPECT_FALSE(fs::exists(dir_ / "dumps" / "d.dmp"));
  EXPECT_TRUE(fs::exists(dir_ / "chrome" / "c"));
  EXPECT_EQ(cleanup_change_title(r), "Freed 1.0 GB by clearing Crash dumps, " + kBin +
                                         ", Windows temporary files, Delivery Optimization files");
}

TEST_F(RunCleanup, TheElevatedCleanupsCodesAndTexts) {
  struct Case {
    Result<uint32_t> answer;
    const char* admin;
    const char* error;
    uint64_t freed;
  };
  // Codes up to 0x7FFFFFFF are megabytes, and from 0x80000000 they are failures. The largest
  // amount shifted left by 20 needs 51 bits, so the sum has to be made in 64 bits.
  const Case cases[] = {
      {0u, "ok", nullptr, 0},
      {1024u, "ok", nullptr, 1'073'741'824},
      {0x7FFFFFFFu, "ok", nullptr, 0x7FFFFFFFull << 20},
      {0x80000000u, "error", "The admin cleanup stopped early (code 0x80000000).", 0},
      {0xFFFFFFFFu, "error", "The admin cleanup stopped early (code 0xffffffff).", 0},
      {err("cancelled", ErrorCode::cancelled), "cancelled", nullptr, 0},
      // Only the code means cancelled, not a message that happens to read so.
      {err("cancelled"), "error", "cancelled", 0},
      {err(std::string("Windows didn't start the admin helper.")), "error",
       "Windows didn't start the admin helper.", 0},
  };
  for (const Case& c : cases) {
    CleanupRun r = run({"windows_temp"}, c.answer);
    EXPECT_EQ(r.admin, c.admin);
    EXPECT_EQ(r.freed, c.freed);
    // Cancelling gives no error text: it is the user's own choice, and the admin field already
    // says so.
    if (c.error) {
      EXPECT_EQ(r.errors, std::vector<std::string>{c.error});
    } else {
      EXPECT_TRUE(r.errors.empty());
    }
    // The label is listed whenever the helper answered "ok", even with 0 bytes freed, and never
    // after an error or a cancel.
    EXPECT_EQ(r.cleaned.size(), std::string(c.admin) == "ok" ? 1u : 0u);
  }
}

TEST_F(RunCleanup, TheBinsAnswers) {
  // This code has the top bit set but is the answer for a bin that is already empty, so it must
  // count as a success.
  CleanupRun empty_already = run({"recycle_bin"}, 0u, 0x8000FFFF);
  EXPECT_EQ(empty_already.cleaned, std::vector<std::string>{kBin});
  EXPECT_TRUE(empty_already.errors.empty());
  // Any other failing code means that the bin is still full. Its 300 bytes must not be added to
  // freed, and the error shows the code in hex.
  CleanupRun failed = run({"recycle_bin"}, 0u, 0x80004005);
  EXPECT_TRUE(failed.cleaned.empty());
  EXPECT_EQ(failed.freed, 0u);
  EXPECT_EQ(failed.errors,
            std::vector<std::string>{"Windows couldn't empty the Recycle Bin (code 0x80004005)."});
}

#ifndef _WIN32
TEST(TrashBin, MeasuredAndEmptiedWithTheDeleter) {
  test::TempDir trash, outside;
  // The file outside is old, so its age would not save it if a link in the trash were followed.
  old_file(outside / "precious", "keep");
  write_file(trash / "files" / "report.txt", "12345");
  write_file(trash / "files" / "folder" / "inner", "123");
  write_file(trash / "info" / "report.txt.trashinfo", "[Trash Info]\n");
  write_file(trash / "info" / "folder.trashinfo", "[Trash Info]\n");
  fs::create_symlink(outside / "precious", trash / "files" / "link");
  fs::create_directory_symlink(outside.path(), trash / "files" / "dirlink");
  // The folders come from this callback, so the bin measures and empties the temporary trash and
  // not the user's own.
  RecycleBin bin = trash_recycle_bin([&] {
    return std::vector<platform::TrashFolder>{{text(trash / "files"), text(trash / "info")}};
  });
  auto totals = bin.totals();
  ASSERT_TRUE(totals);
  // 5 bytes of report.txt and 3 of inner. The links add nothing, and neither do the .trashinfo
  // files, which only describe the entries.
  EXPECT_EQ(totals->size, 8u);
  // Items are the entries at the top of "files": report.txt, folder, link and dirlink. The file
  // inside "folder" belongs to its parent and is not counted again.
  EXPECT_EQ(totals->items, 4u);
  EXPECT_EQ(bin.empty().code, 0u);
  // Emptying removes links themselves, unlike a cleanup target, which leaves them in place. It
  // also ignores age: these files were written only a moment ago.
  EXPECT_TRUE(fs::is_empty(trash / "files"));
  EXPECT_TRUE(fs::is_empty(trash / "info"));
  EXPECT_EQ(read_file(outside / "precious"), "keep");
}
#endif

}  // namespace
}  // namespace trovik::storage
