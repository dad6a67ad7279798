// The storage overview's rows and the recycle command.
#include <gtest/gtest.h>

#include <map>

#include "app_state.h"
#include "commands/storage.h"
#include "common/test_support.h"
#include "core/log.h"
#include "platform/path_text.h"
#include "platform/paths.h"
#include "platform/recycle.h"
#include "platform/words.h"
#include "storage/folder_sizes.h"
#include "storage/locations.h"
#include "storage_fixtures.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/windows/handle.h"
#include "platform/windows/system_calls.h"
#endif

namespace trovik::storage {
namespace {

using test::read_file;
using test::text;
using test::vars;
using test::write_file;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- the storage overview -------------------------------------------------------

// A made-up profile: Downloads of three files, an empty Videos, a temp
// folder as big as Downloads, and two store packages, one a WSL disk.
class Profile : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(home_ / "Downloads" / "a.zip", std::string(100, 'a'));
    write_file(home_ / "Downloads" / "b.msi", std::string(200, 'b'));
    write_file(home_ / "Downloads" / "old" / "c.exe", std::string(300, 'c'));
    fs::create_directories(home_ / "Videos");
    write_file(local_ / "Temp" / "x.tmp", std::string(600, 't'));
    write_file(local_ / "Packages" / "CanonicalGroupLimited.Ubuntu_79rhkp1fndgsc" / "LocalState" /
                   "ext4.vhdx",
               std::string(4096, 'v'));
    write_file(local_ / "Packages" / "Microsoft.WindowsStore_8wekyb3d8bbwe" / "LocalState" / "x",
               "not a disk");
  }

  EnvLookup env() const {
    return vars({{"USERPROFILE", text(home_.path())}, {"LOCALAPPDATA", text(local_.path())}});
  }

  test::TempDir home_, local_;
};

TEST_F(Profile, RowsInTableOrderThenWslDisks) {
  auto rows = storage_rows(env());
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_EQ(rows[0].label, "Downloads");
  EXPECT_EQ(rows[0].path, text(home_ / "Downloads"));
  EXPECT_EQ(rows[0].category, "files");
  EXPECT_TRUE(rows[0].exists);
  EXPECT_EQ(rows[1].label, "Videos");
  EXPECT_TRUE(rows[1].exists);
  EXPECT_FALSE(rows[2].exists);  // no Desktop
  EXPECT_EQ(rows[5].label, "Your temp files");
  EXPECT_EQ(rows[5].path, text(local_ / "Temp"));
  EXPECT_EQ(rows[6].tip,
            "Safe to clear with Settings \u2192 System \u2192 Storage \u2192 Temporary files.");
  EXPECT_EQ(rows[12].label, "Steam library (C:)");
  EXPECT_EQ(rows[13].tip, "Run `npm cache clean --force`.");
  EXPECT_EQ(rows[24].label, "WSL disk (Ubuntu)");
  EXPECT_EQ(rows[24].category, "dev");
  EXPECT_EQ(rows[24].tip,
            "WSL disks grow but don't shrink. Clean inside the distro, then compact the .vhdx.");
  for (const auto& row : rows) EXPECT_EQ(row.size, 0u) << row.label;
}

TEST_F(Profile, MeasuredRowsBiggestFirstEmptyAndMissingDropped) {
  auto rows = measure_rows(storage_rows(env()));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].label, "WSL disk (Ubuntu)");
  EXPECT_EQ(rows[0].size, 4096u);
  // Equal sizes keep table order.
  EXPECT_EQ(rows[1].label, "Downloads");
  EXPECT_EQ(rows[1].size, 600u);
  EXPECT_EQ(rows[2].label, "Your temp files");
  EXPECT_EQ(rows[2].size, 600u);
  for (const auto& row : rows) EXPECT_TRUE(row.exists);
  EXPECT_EQ(storage_location_to_value(rows[1]),
            (Json{{"category", "files"},
                  {"exists", true},
                  {"label", "Downloads"},
                  {"path", text(home_ / "Downloads")},
                  {"size", 600},
                  {"tip",
                   "Old installers and archives pile up here. Sort by size and delete what you've "
                   "already installed."}}));
}

TEST_F(Profile, TheTempVariableAndUnsetBases) {
  test::TempDir temp;
  write_file(temp / "t", "12");
  auto with_temp = vars({{"USERPROFILE", text(home_.path())}, {"TEMP", text(temp.path())}});
  auto rows = storage_rows(with_temp);
  EXPECT_EQ(rows[5].path, text(temp.path()));
  // LOCALAPPDATA unset: the local folders come from the profile.
  EXPECT_EQ(rows[9].path, text(home_ / "AppData" / "Local" / "CrashDumps"));
  // Nothing set: paths built from empty text are not full and are not read.
  for (const auto& row : storage_rows(vars({}))) {
    if (row.label == std::string("Downloads")) {
      EXPECT_FALSE(row.exists);
    }
  }
  EXPECT_EQ(storage_home(vars({})), "");
}

TEST(StorageRows, MeasuringFilesAndDeadlines) {
  test::TempDir dir;
  write_file(dir / "pagefile.sys", std::string(1234, 'p'));
  write_file(dir / "tree" / "a", std::string(10, 'a'));
  StorageLocation file{"Page file", text(dir / "pagefile.sys"), "system", "", 0, true};
  measure_path(file);
  EXPECT_EQ(file.size, 1234u);
  StorageLocation tree{"Tree", text(dir / "tree"), "files", "", 0, true};
  measure_path(tree);
  EXPECT_EQ(tree.size, 10u);
  // A deadline already passed: what was counted by then, nothing here.
  StorageLocation late{"Tree", text(dir / "tree"), "files", "", 0, true};
  measure_path(late, -1s);
  EXPECT_EQ(late.size, 0u);
}

TEST(StorageRows, WslDistributionNames) {
  struct Row {
    const char* folder;
    const char* name;
  };
  const Row cases[] = {
      {"Publisher.Distribution_hash", "Distribution"},
      {"CanonicalGroupLimited.Ubuntu_79rhkp1fndgsc", "Ubuntu"},
      {"NoDots_x", "NoDots"},
      {"a.b.c", "c"},
      {"plain", "plain"},
      {"Vendor.Distro_1_2", "Distro"},
  };
  for (const auto& c : cases) EXPECT_EQ(wsl_distribution_name(c.folder), c.name) << c.folder;
}

// ---- the folder map ------------------------------------------------------------------

// Each entry says whether moving it to the Recycle Bin may be offered: not
// for a protected place (here the profile folder itself) or the folded
// smaller items, which have no path.
TEST(FolderMap, RecycleIsOfferedWhereTheMoveIsNotRefused) {
  test::TempDir dir;
  write_file(dir / "profile" / "notes.txt", std::string(50, 'n'));
  write_file(dir / "other" / "big.bin", std::string(4000, 'b'));
  for (int i = 0; i < 45; ++i) write_file(dir / ("f" + std::to_string(i)), "x");
  test::ScopedEnv profile("USERPROFILE", text(dir / "profile"));
  test::ScopedEnv home("HOME", text(dir / "profile"));  // Linux's one home
  auto answer = commands::folder_map(text(dir.path()));
  ASSERT_TRUE(answer) << answer.error();
  const Json& root = (*answer)["root"];
  EXPECT_EQ(root["can_recycle"], true);
  std::map<std::string, Json> offered;
  for (const Json& child : root["children"]) offered[child["path"]] = child["can_recycle"];
  EXPECT_EQ(offered[text(dir / "other")], true);
  EXPECT_EQ(offered[text(dir / "profile")], false);
  EXPECT_EQ(offered[text(dir / "f0")], true);
  ASSERT_EQ(offered.count(""), 1u) << "the smaller items are folded into one entry";
  EXPECT_EQ(offered[""], false);
  for (const Json& child : root["children"]) {
    for (const Json& below : child["children"]) {
      EXPECT_EQ(below["can_recycle"], true) << below["path"];
    }
  }
  auto refused = commands::folder_map("relative");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Pick a full folder path, like " + std::string(platform::kSystemWords.full_path) + ".");
}

// ---- recycle ----------------------------------------------------------------------

class Recycle : public ::testing::Test {
 protected:
  void SetUp() override { core::open_log(); }
  void TearDown() override { core::close_log(); }
  std::vector<store::Change> changes() { return state_.changes->snapshot(); }

  test::DataFolder folder_;
  AppState state_;
};

TEST_F(Recycle, RefusalsRecordNothing) {
  // Linux says it in its own words.
  const std::string refusal =
      platform::kWindowsPaths
          ? "Trovik doesn't remove Windows, Program Files or top-level user folders. Uninstall "
            "apps from the Apps list instead."
          : "Trovik doesn't remove system folders or top-level home folders. Remove apps with "
            "your package manager instead.";
  test::TempDir dir;
  test::ScopedEnv profile("USERPROFILE", text(dir.path()));
  test::ScopedEnv home("HOME", text(dir.path()));  // Linux's one home
  for (std::string path : {std::string("relative.txt"), std::string(""), text(dir.path()),
                           text(dir.path()) + "/sub/..", std::string("/")}) {
    auto answer = commands::recycle(state_, path);
    ASSERT_FALSE(answer) << path;
    EXPECT_EQ(answer.error(), refusal);
  }
  // A missing item is not moved (the shell's answer for it varies; the
  // trash's says it).
  auto missing = commands::recycle(state_, text(dir / "missing.txt"));
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ((*missing)["ok"], false);
  EXPECT_TRUE((*missing)["error"].is_string()) << *missing;
  if (!platform::kShellRecycleBin) {
    EXPECT_EQ((*missing)["error"], "It isn't there any more, so nothing was moved.");
  }
  EXPECT_TRUE(changes().empty());
}

// The check sees the place the move would act on, and a refusal moves
// nothing.
TEST(RecycleCheck, TheRealPlaceIsCheckedAndARefusalMovesNothing) {
  test::TempDir dir;
  write_file(dir / "item.txt", "kept");
  const std::string path = *platform::normalise_path(text(dir / "item.txt"));
  std::string seen;
  auto outcome = platform::move_to_recycle_bin(path, [&](const std::string& real) {
    seen = real;
    return false;
  });
  EXPECT_TRUE(outcome.refused);
  EXPECT_TRUE(platform::same_path_text(seen, path)) << seen << " / " << path;
  EXPECT_EQ(read_file(dir / "item.txt"), "kept");
}

#ifdef _WIN32
// Names as a listing holds them: the "\\?\" form keeps a trailing dot or
// blank, and a device name, that the plain form would read otherwise.
void write_listed(const fs::path& path, const std::string& content) {
  std::wstring verbatim = L"\\\\?\\" + path.native();
  platform::win::UniqueHandle file = platform::win::own(CreateFileW(
      verbatim.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(file) << platform::path_to_utf8(path) << ": error " << GetLastError();
  DWORD written = 0;
  ASSERT_TRUE(
      WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr));
}

std::string read_listed(const fs::path& path) {
  return read_file(fs::path(L"\\\\?\\" + path.native()));
}

// Removes such entries at the end of the scope, which the temporary
// folder's removal, by plain paths, could not.
struct ListedEntries {
  std::vector<fs::path> files, folders;
  ~ListedEntries() {
    for (const auto& f : files) DeleteFileW((L"\\\\?\\" + f.native()).c_str());
    for (const auto& f : folders) RemoveDirectoryW((L"\\\\?\\" + f.native()).c_str());
  }
};

// "name." listed beside "name": the map measures the listed one, and the
// Recycle Bin, which takes plain paths only, is never handed the other.
TEST_F(Recycle, ANameThePlainFormReadsAsAnotherIsNeverTheOneActedOn) {
  test::TempDir dir;
  ListedEntries listed{{dir / "name.", dir / "name ", dir / "nul", dir / "sub." / "inner"},
                       {dir / "sub."}};
  write_file(dir / "name", "the other file");
  write_file(dir / "sub" / "inner", "the other folder's");
  ASSERT_NO_FATAL_FAILURE(write_listed(dir / "name.", "dot"));
  ASSERT_NO_FATAL_FAILURE(write_listed(dir / "name ", "blank"));
  ASSERT_NO_FATAL_FAILURE(write_listed(dir / "nul", "device"));
  ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + (dir / "sub.").native()).c_str(), nullptr));
  ASSERT_NO_FATAL_FAILURE(write_listed(dir / "sub." / "inner", "listed"));

  // The folder map of each listed name is that entry.
  for (const char* name : {"name.", "name ", "nul"}) {
    auto map = scan_folder(text(dir / name));
    ASSERT_TRUE(map) << name << ": " << map.error();
    EXPECT_EQ((*map)["root"]["size"], read_listed(dir / name).size()) << name;
  }
  auto sub = scan_folder(text(dir / "sub."));
  ASSERT_TRUE(sub) << sub.error();
  EXPECT_EQ((*sub)["root"]["size"], 6u);
  EXPECT_EQ((*sub)["root"]["children"][0]["path"], text(dir / "sub." / "inner"));

  for (const char* name : {"name.", "name ", "nul", "sub.", "sub.\\inner", "name. . "}) {
    auto answer = commands::recycle(state_, text(dir.path()) + "\\" + name);
    ASSERT_TRUE(answer) << name << ": " << answer.error();
    EXPECT_EQ(*answer, recycle_name_refusal()) << name;
  }
  EXPECT_EQ(read_file(dir / "name"), "the other file");
  EXPECT_EQ(read_file(dir / "sub" / "inner"), "the other folder's");
  EXPECT_EQ(read_listed(dir / "name."), "dot");
  EXPECT_EQ(read_listed(dir / "sub." / "inner"), "listed");
  EXPECT_TRUE(changes().empty());
}

// Between the check of the item's real place and the move, its folder is
// held: no one can rename it and put another folder in its place.
TEST(RecycleCheck, TheItemsFolderCannotBeRenamedWhileItIsChecked) {
  test::TempDir dir;
  write_file(dir / "held" / "item.txt", "kept");
  const std::string path = *platform::normalise_path(text(dir / "held" / "item.txt"));
  std::error_code renamed;
  bool asked = false;
  auto outcome = platform::move_to_recycle_bin(path, [&](const std::string&) {
    asked = true;
    fs::rename(dir / "held", dir / "moved", renamed);
    return false;
  });
  ASSERT_TRUE(asked);
  EXPECT_TRUE(outcome.refused);
  EXPECT_TRUE(renamed) << "the folder was renamed while held";
  EXPECT_EQ(read_file(dir / "held" / "item.txt"), "kept");
}

// A disk without a drive letter (a RAM disk, an image mounted in a folder):
// the system names the held folder by its volume GUID only, which the shell
// cannot take. Wine has no such disk: the system's answer is put in place.
DWORD WINAPI final_path_without_letter(HANDLE h, LPWSTR out, DWORD size, DWORD flags) {
  if ((flags & VOLUME_NAME_GUID) == 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  return GetFinalPathNameByHandleW(h, out, size, flags);
}

// A disk whose driver the volume manager does not know (RAM disks, image
// mounters) gives no final path in either form.
DWORD WINAPI final_path_unknown(HANDLE, LPWSTR, DWORD, DWORD) {
  SetLastError(ERROR_INVALID_FUNCTION);
  return 0;
}

TEST_F(Recycle, WhereTheRealPlaceCannotBeHadItSaysSo) {
  const std::vector<std::pair<platform::win::FinalPathCall, std::string>> cases = {
      {final_path_without_letter,
       "Its drive has no letter, so Trovik couldn't check where it really is. Nothing was moved."},
      {final_path_unknown, "Trovik couldn't tell where it really is. Nothing was moved."},
  };
  for (const auto& [call, error] : cases) {
    SCOPED_TRACE(error);
    test::TempDir dir;
    write_file(dir / "item.txt", "kept");
    platform::win::set_final_path_call(call);
    auto answer = commands::recycle(state_, text(dir / "item.txt"));
    platform::win::set_final_path_call(nullptr);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, (Json{{"error", error}, {"ok", false}}));
    EXPECT_EQ(read_file(dir / "item.txt"), "kept");
    EXPECT_TRUE(changes().empty());
  }
}
#else
TEST_F(Recycle, MovesIntoTheHomeTrashWithItsInfoFirst) {
  test::TempDir data, docs;
  test::ScopedEnv xdg("XDG_DATA_HOME", text(data.path()));
  write_file(docs / "report final.txt", "one");
  write_file(docs / "again" / "report final.txt", "two");
  auto answer = commands::recycle(state_, text(docs / "report final.txt"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, Json::parse(R"({"ok":true})"));
  EXPECT_FALSE(fs::exists(docs / "report final.txt"));
  fs::path trash = data / "Trash";
  EXPECT_EQ(read_file(trash / "files" / "report final.txt"), "one");
  std::string info = read_file(trash / "info" / "report final.txt.trashinfo");
  EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=" + text(docs.path()) +
                               "/report%20final.txt\n"
                               "DeletionDate="))
      << info;
  EXPECT_TRUE(info.ends_with("\n"));

  // A second item of the same name gets a name of its own; ".." steps are
  // read first, and the change names what was moved.
  answer = commands::recycle(state_, text(docs / "again" / ".." / "again" / "report final.txt"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(read_file(trash / "files" / "report final.txt.2"), "two");
  EXPECT_TRUE(fs::exists(trash / "info" / "report final.txt.2.trashinfo"));

  auto log = changes();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].kind, "recycle");
  EXPECT_EQ(log[0].title, "Moved report final.txt to the Trash");
  EXPECT_EQ(log[1].undo, Json({{"path", text(docs / "again" / "report final.txt")}}));
  EXPECT_EQ(fs::status(trash).permissions() & fs::perms::all, fs::perms::owner_all);
}

// The change names the file that went: through a link above it, the file in
// the folder the link led to at the moment of the move.
TEST_F(Recycle, TheChangeNamesTheFileThatWent) {
  test::TempDir data, docs;
  test::ScopedEnv xdg("XDG_DATA_HOME", text(data.path()));
  write_file(docs / "real" / "clip.txt", "clip");
  fs::create_directory_symlink(docs / "real", docs / "link");
  auto answer = commands::recycle(state_, text(docs / "link" / "clip.txt"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, Json::parse(R"({"ok":true})"));
  EXPECT_EQ(read_file(data / "Trash" / "files" / "clip.txt"), "clip");
  auto log = changes();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].title, "Moved clip.txt to the Trash");
  EXPECT_EQ(log[0].undo, Json({{"path", text(fs::canonical(docs / "real") / "clip.txt")}}));
}
#endif

}  // namespace
}  // namespace trovik::storage
