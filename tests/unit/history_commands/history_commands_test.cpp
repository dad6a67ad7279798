#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app_state.h"
#include "commands/history.h"
#include "common/test_support.h"
#include "core/log.h"
#include "history/history_fixtures.h"
#include "platform/paths.h"
#include "platform/process_info.h"
#include "store/state.h"
#include "store/store_test_support.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace trovik::commands {
namespace {

namespace fs = std::filesystem;
using test::DataFolder;
using test::read_file;
using test::ScopedEnv;
using test::TempDir;

constexpr uint64_t kNow = 1'765'584'000;  // 2025-12-13T00:00:00Z

std::string utf8(const fs::path& p) { return platform::path_to_utf8(p); }

store::Episode episode(uint64_t start, uint64_t end, const char* name) {
  store::Episode e;
  e.start = start;
  e.end = end;
  e.reason = "cpu";
  e.culprits = {store::Culprit{"k", name, "app", 50, 60, 1 << 20, 0}};
  return e;
}

// A process game boost did lower.
boost::BoostedProc lowered(uint32_t pid, const char* app) {
  return boost::BoostedProc{.pid = pid, .app = app, .lowered = true};
}

// A store as after a while: minutes, a stored episode, one under way.
void fill(history::HistoryStore& store) {
  for (uint64_t ts = kNow - 3600; ts < kNow; ts += 60)
    store.minutes.push_back({.ts = ts, .cpu = 30, .mem = 40, .cpu_max = 50, .gpu = 0});
  store.episodes.push_back(episode(kNow - 1800, kNow - 1700, "Chrome"));
  store.open = history::OpenEpisode{.start = kNow - 30, .last_active = kNow};
  store.current_minute = history::MinuteAccumulator{
      .ts = kNow, .cpu_sum = 1, .mem_sum = 1, .cpu_max = 1, .gpu_sum = 1, .samples = 1};
  store.last_sample_at = kNow;
  store.streak = 2;
}

// ---- get_history ---------------------------------------------------------------

// The answer as the page receives it.
Json view(const AppState& state, std::string_view range, GameTipValue tip = game_tip_value) {
  return Json::parse(dump_compact(build_history_view(state, range, kNow, tip)));
}

TEST(GetHistory, TheWholeAnswer) {
  AppState state;
  fill(*state.history->lock());
  state.settings->lock()->game_boost = true;
  {
    auto boost = state.boost->lock();
    boost->game = "Elden Ring";
    boost->boosted = {
        lowered(1, "Teams"), lowered(2, "Chrome"), lowered(3, "Teams"), {4, "Spotify"}};
  }
  Json answer = view(state, "day", [](const logic::MonitorState&) {
    return Json{{"title", "Your graphics card is the limit"}};
  });
  std::vector<std::string> keys;
  for (const auto& [k, v] : answer.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"boost", "bucket", "current", "episodes", "now",
                                            "points", "recordingSince", "settings", "since",
                                            "suggestions", "verdict"}));
  EXPECT_EQ(answer["now"], kNow);
  EXPECT_EQ(answer["since"], kNow - 86'400);
  EXPECT_EQ(answer["points"].size(), 12u);
  EXPECT_EQ(answer["episodes"].size(), 1u);
  EXPECT_EQ(answer["current"]["start"], kNow - 30);
  EXPECT_EQ(answer["settings"], store::settings_to_value(state.settings->snapshot()));
  EXPECT_EQ(answer["boost"],
            Json::parse(R"({"active":true,"apps":["Chrome","Teams"],"game":"Elden Ring"})"));
  EXPECT_EQ(answer["verdict"]["title"], "Your graphics card is the limit");
}

TEST(GetHistory, BoostAndVerdictWhenIdle) {
  AppState state;
  Json answer = view(state, "week");
  EXPECT_EQ(answer["boost"], Json::parse(R"({"active":false,"apps":[],"game":null})"));
  EXPECT_EQ(answer["verdict"], nullptr);
  EXPECT_EQ(answer["bucket"], 1800);
}

// Active while something stays lowered, or while a game runs where boost may
// lower apps; only apps really lowered are listed.
TEST(GetHistory, BoostIsActiveWithAGameWhereAppsCanBeLowered) {
  struct Case {
    const char* name;
    const char* game;  // null: none
    std::vector<boost::BoostedProc> boosted;
    bool can_lower;
    const char* boost;
  };
  const Case cases[] = {
      {"lowered after the game left",
       nullptr,
       {lowered(7, "Spotify")},
       true,
       R"({"active":true,"apps":["Spotify"],"game":null})"},
      {"a game, nothing busy enough to lower",
       "Elden Ring",
       {},
       true,
       R"({"active":true,"apps":[],"game":"Elden Ring"})"},
      {"a game, apps this system would not lower",
       "Elden Ring",
       {{8, "Chrome"}, {9, "Teams"}},
       false,
       R"({"active":false,"apps":[],"game":"Elden Ring"})"},
      {"a game and no right to lower",
       "Elden Ring",
       {},
       false,
       R"({"active":false,"apps":[],"game":"Elden Ring"})"},
  };
  for (const Case& c : cases) {
    AppState state;
    {
      auto boost = state.boost->lock();
      if (c.game) boost->game = c.game;
      boost->boosted = c.boosted;
      boost->can_lower = c.can_lower;
    }
    EXPECT_EQ(view(state, "week")["boost"], Json::parse(c.boost)) << c.name;
  }
}

// ---- clear_history ------------------------------------------------------------

TEST(ClearHistory, EmptiesTheStoreAndKeepsTheUsersThresholds) {
  DataFolder folder;
  AppState state;
  {
    auto s = state.settings->lock();
    s->alert_cpu = 80;
    s->alert_mem = 95;
    s->keep_days = 7;
  }
  fill(*state.history->lock());
  save_state(state);
  ASSERT_EQ(store::load_state().minutes.size(), 60u);

  EXPECT_EQ(clear_history(state), Json::parse(R"({"ok":true})"));
  {
    auto h = state.history->lock();
    EXPECT_TRUE(h->minutes.empty());
    EXPECT_TRUE(h->episodes.empty());
    EXPECT_FALSE(h->open);
    EXPECT_FALSE(h->current_minute);
    EXPECT_FALSE(h->last_sample_at);
    EXPECT_EQ(h->streak, 0u);
    EXPECT_EQ(h->cpu_threshold, 80.0f);
    EXPECT_EQ(h->mem_threshold, 95.0f);
    EXPECT_EQ(h->retention_secs, 7u * 86'400);
  }
  store::Saved saved = store::load_state();
  EXPECT_TRUE(saved.minutes.empty());
  EXPECT_TRUE(saved.episodes.empty());
  EXPECT_EQ(saved.settings.alert_cpu, 80u);

  Json after = view(state, "day");
  EXPECT_EQ(after["points"], Json::array());
  EXPECT_EQ(after["episodes"], Json::array());
  EXPECT_EQ(after["current"], nullptr);
  EXPECT_EQ(after["recordingSince"], nullptr);
}

// ---- export_history ------------------------------------------------------------

TEST(ExportHistory, WritesBothFormatsIntoTheFolder) {
  TempDir tmp;
  AppState state;
  fill(*state.history->lock());
  const fs::path downloads = tmp / "profile" / "Downloads";  // made on the way

  auto json = export_history(state, "json", kNow, downloads);
  ASSERT_TRUE(json) << json.error();
  EXPECT_EQ(*json, (Json{{"path", utf8(downloads / "trovik-history-2025-12-13.json")}}));
  Json file = Json::parse(read_file(downloads / "trovik-history-2025-12-13.json"));
  EXPECT_EQ(file["timeline"].size(), 60u);  // the minute in progress is not there
  EXPECT_EQ(file["slowdowns"].size(), 1u);  // nor the episode under way
  EXPECT_EQ(file["exported"], "2025-12-13T00:00:00Z");

  auto csv = export_history(state, "csv", kNow, downloads);
  ASSERT_TRUE(csv) << csv.error();
  EXPECT_EQ((*csv)["path"], utf8(downloads / "trovik-slowdowns-2025-12-13.csv"));
  std::string text = read_file(downloads / "trovik-slowdowns-2025-12-13.csv");
  EXPECT_TRUE(text.starts_with("start_utc,"));
  EXPECT_TRUE(text.ends_with(",Chrome (50% CPU)\r\n"));

  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(downloads)) {
    left.push_back(utf8(entry.path().filename()));
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"trovik-history-2025-12-13.json",
                                            "trovik-slowdowns-2025-12-13.csv"}));
}

// The folder's names, temporaries included.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(utf8(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A second export of the same kind on the same day takes the first one's
// place; one of the other kind has its own name.
TEST(ExportHistory, ASecondExportOnTheSameDayReplacesTheFirst) {
  TempDir tmp;
  AppState state;
  const fs::path csv = tmp / "trovik-slowdowns-2025-12-13.csv";
  test::write_file(csv, "the first export, and a longer text than the next one's header");
  for (int i = 0; i < 2; ++i) {
    auto done = export_history(state, "csv", kNow, tmp.path());
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ((*done)["path"], utf8(csv));
  }
  EXPECT_EQ(read_file(csv),
            "start_utc,end_utc,minutes,cause,peak_cpu_pct,peak_memory_pct,game,top_apps\r\n");

  auto json = export_history(state, "json", kNow, tmp.path());
  ASSERT_TRUE(json) << json.error();
  EXPECT_EQ((*json)["path"], utf8(tmp / "trovik-history-2025-12-13.json"));
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"trovik-history-2025-12-13.json",
                                                            "trovik-slowdowns-2025-12-13.csv"}));
}

#ifndef _WIN32
// A link in the file's place is replaced as a link: what it pointed at is
// neither written nor made.
TEST(ExportHistory, NeverWritesThroughALink) {
  TempDir tmp;
  AppState state;
  test::write_file(tmp / "elsewhere.txt", "keep me");
  fs::create_symlink(tmp / "elsewhere.txt", tmp / "trovik-history-2025-12-13.json");
  fs::create_symlink(tmp / "missing.txt", tmp / "trovik-slowdowns-2025-12-13.csv");
  for (const char* format : {"json", "csv"}) {
    auto done = export_history(state, format, kNow, tmp.path());
    ASSERT_TRUE(done) << done.error();
  }
  EXPECT_EQ(read_file(tmp / "elsewhere.txt"), "keep me");
  EXPECT_FALSE(fs::exists(tmp / "missing.txt"));
  EXPECT_FALSE(fs::is_symlink(tmp / "trovik-history-2025-12-13.json"));
  EXPECT_TRUE(read_file(tmp / "trovik-slowdowns-2025-12-13.csv").starts_with("start_utc,"));
}
#endif

// A name that cannot be replaced (a folder holds it): the export fails with
// the system's reason, leaves no temporary behind, and the log names the
// folder that the answer leaves out.
TEST(ExportHistory, AFailedReplaceLeavesNothingBehind) {
  DataFolder data;
  core::open_log();
  TempDir tmp;
  AppState state;
  fs::create_directories(tmp / "trovik-slowdowns-2025-12-13.csv" / "inside");
  auto failed = export_history(state, "csv", kNow, tmp.path());
  core::close_log();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Couldn't save the file: ")) << failed.error();
  EXPECT_NE(failed.error().find("(os error "), std::string::npos) << failed.error();
  EXPECT_EQ(failed.error().find(utf8(tmp.path())), std::string::npos) << failed.error();
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"trovik-slowdowns-2025-12-13.csv"}));
  EXPECT_NE(read_file(data.logs() / "trovik.log").find(" ERROR export into " + utf8(tmp.path())),
            std::string::npos);
}

#ifndef _WIN32
// The temporary of an export that was killed mid-write goes at the next
// export; one whose writer still runs stays.
TEST(ExportHistory, TemporariesOfKilledExportsAreRemoved) {
  TempDir tmp;
  AppState state;
  const std::string running =
      ".trovik-history-2025-12-13.json." + std::to_string(platform::current_pid()) + "-99.tmp";
  test::write_file(tmp / ".trovik-history-2025-12-13.json.999999999-0.tmp", "killed");
  test::write_file(tmp / running, "still being written");
  ASSERT_TRUE(export_history(state, "json", kNow, tmp.path()));
  EXPECT_EQ(names_in(tmp.path()),
            (std::vector<std::string>{running, "trovik-history-2025-12-13.json"}));
}
#endif

TEST(ExportHistory, AFolderThatCannotBeMadeSaysWhy) {
  TempDir tmp;
  AppState state;
  test::write_file(tmp / "profile", "a file where the folder should be");
  const fs::path downloads = tmp / "profile" / "Downloads";
  auto failed = export_history(state, "json", kNow, downloads);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Couldn't save the file: ")) << failed.error();
  EXPECT_NE(failed.error().find("(os error "), std::string::npos) << failed.error();
}

#ifdef _WIN32
TEST(ExportHistory, AReadOnlyFolder) { GTEST_SKIP() << "Wine lets every process write everywhere"; }
#else
// A folder the user may not write: the day's earlier export stays whole.
TEST(ExportHistory, AReadOnlyFolder) {
  TempDir tmp;
  AppState state;
  const fs::path downloads = tmp / "Downloads";
  test::write_file(downloads / "trovik-slowdowns-2025-12-13.csv", "the earlier export");
  test::ReadOnlyDir locked(downloads);
  std::string outcome = test::run_unprivileged([&] {
    auto r = export_history(state, "csv", kNow, downloads);
    return r ? std::string("written") : r.error();
  });
  EXPECT_EQ(outcome, "Couldn't save the file: Permission denied (os error 13)");
  EXPECT_EQ(names_in(downloads), (std::vector<std::string>{"trovik-slowdowns-2025-12-13.csv"}));
  EXPECT_EQ(read_file(downloads / "trovik-slowdowns-2025-12-13.csv"), "the earlier export");
}
#endif

#ifdef _WIN32
// The user's shell folders are one for every test process of the Wine
// prefix: a test that moves Downloads holds this while it is moved, and a
// test that reads the folder holds it while it reads.
class ShellFoldersLock {
 public:
  ShellFoldersLock() : mutex_(CreateMutexW(nullptr, FALSE, L"Local\\trovik-test-shell-folders")) {
    if (mutex_) WaitForSingleObject(mutex_, INFINITE);
  }
  ~ShellFoldersLock() {
    if (!mutex_) return;
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
  }
  ShellFoldersLock(const ShellFoldersLock&) = delete;
  ShellFoldersLock& operator=(const ShellFoldersLock&) = delete;

 private:
  HANDLE mutex_;
};
#else
// Linux's folders are read from each test's own variables and files.
struct ShellFoldersLock {
  ShellFoldersLock() {}  // not trivial, so a held lock is not an unused variable
};
#endif

TEST(ExportFolder, DownloadsOfTheProfileElseTheDataFolder) {
  ShellFoldersLock lock;
  DataFolder data;
  TempDir tmp;
#ifdef _WIN32
  {
    ScopedEnv profile("USERPROFILE", utf8(tmp.path()));
    EXPECT_EQ(export_folder(), tmp / "Downloads");
  }
  ScopedEnv profile("USERPROFILE", std::nullopt);
  EXPECT_EQ(export_folder(), core::data_dir());
#else
  // Linux has the XDG download folder of its one home, which a USERPROFILE
  // set there does not move.
  ScopedEnv home("HOME", utf8(tmp.path()));
  ScopedEnv config("XDG_CONFIG_HOME", utf8(tmp / "config"));
  ScopedEnv profile("USERPROFILE", utf8(tmp / "elsewhere"));
  fs::create_directories(tmp / "elsewhere" / "Downloads");
  EXPECT_EQ(export_folder(), core::data_dir());
  // Without a user-dirs.dirs, the home folder's Downloads once it exists.
  fs::create_directories(tmp / "Downloads");
  EXPECT_EQ(export_folder(), tmp / "Downloads");
  test::write_file(tmp / "config" / "user-dirs.dirs",
                   "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                   "XDG_DOWNLOAD_DIR=\"$HOME/Down \\\"loads\\\"\"\n");
  EXPECT_EQ(export_folder(), tmp / "Down \"loads\"");
  test::write_file(tmp / "config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/srv/dl\"\n");
  EXPECT_EQ(export_folder(), fs::path("/srv/dl"));
  test::write_file(tmp / "config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n");
  EXPECT_EQ(export_folder(), core::data_dir());  // turned off
#endif
}

#ifdef _WIN32
// The Downloads folder of the user's shell folders, as a user who moved it
// (Properties, Location) leaves it. The prefix's own value is put back
// afterwards.
class MovedDownloads {
 public:
  explicit MovedDownloads(const wchar_t* value) {
    RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                    nullptr, &key_, nullptr);
    DWORD size = sizeof old_;
    had_ = RegQueryValueExW(key_, kName, nullptr, &old_type_, reinterpret_cast<BYTE*>(old_),
                            &size) == ERROR_SUCCESS;
    old_size_ = size;
    set(REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(value),
        static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t)));
  }
  ~MovedDownloads() {
    if (had_) {
      set(old_type_, reinterpret_cast<const BYTE*>(old_), old_size_);
    } else {
      RegDeleteValueW(key_, kName);
    }
    RegCloseKey(key_);
  }
  MovedDownloads(const MovedDownloads&) = delete;
  MovedDownloads& operator=(const MovedDownloads&) = delete;

 private:
  static constexpr const wchar_t* kKey =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  static constexpr const wchar_t* kName = L"{374DE290-123F-4565-9164-39C4925E467B}";
  void set(DWORD type, const BYTE* data, DWORD size) {
    RegSetValueExW(key_, kName, 0, type, data, size);
  }
  HKEY key_ = nullptr;
  bool had_ = false;
  DWORD old_type_ = 0;
  DWORD old_size_ = 0;
  wchar_t old_[1024] = {};
};

TEST(ExportFolder, TheDownloadsFolderWhereverTheUserMovedIt) {
  ShellFoldersLock lock;
  DataFolder data;
  TempDir tmp;
  ScopedEnv profile("USERPROFILE", utf8(tmp.path()));
  {
    // Inside the profile: inside the one this process names.
    MovedDownloads moved(L"%USERPROFILE%\\Files\\Fetched");
    EXPECT_EQ(export_folder(), tmp / "Files" / "Fetched");
  }
  {
    // Out of the profile, on another drive: as it stands (nothing is made).
    MovedDownloads moved(L"D:\\Fetched");
    EXPECT_EQ(export_folder(), fs::path(L"D:\\Fetched"));
  }
  {
    // A folder that names a variable this process lacks is not a folder.
    MovedDownloads moved(L"%TVK_NO_SUCH_VARIABLE%\\Downloads");
    EXPECT_EQ(export_folder(), tmp / "Downloads");
  }
  EXPECT_EQ(export_folder(), tmp / "Downloads");
  ScopedEnv no_profile("USERPROFILE", std::nullopt);
  {
    MovedDownloads moved(L"D:\\Fetched");
    EXPECT_EQ(export_folder(), fs::path(L"D:\\Fetched"));
  }
}
#endif

}  // namespace
}  // namespace trovik::commands
