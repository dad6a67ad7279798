/*
 * Runs the settings commands against a data folder and checks that what they answer, what is held
 * in memory and what is on disk agree. A Started comes first in each test that needs state: it
 * sets up the folder and saves a state that later file comparisons and load_state calls rely on.
 * Refused changes must leave both memory and file as they were, while accepted ones must also
 * reach the sampler, the history and the window, whose calls a FakeApp records. Tests that pass a
 * null app leave the window out. The sign-in setting reaches further, into the Run value in the
 * registry, so its tests look there as well.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app_state.h"
#include "commands/settings.h"
#include "common/test_support.h"
#include "core/log.h"
#include "logic/fold.h"
#include "platform/paths.h"
#include "store/app_registry.h"
#include "store/changes.h"
#include "store/state.h"
#include "store/store_test_support.h"

namespace trovik::commands {
namespace {

namespace fs = std::filesystem;

using test::DataFolder;
using test::read_file;

// The tables keep values as JSON text, so that 5, 5.0 and "5" reach the command as different
// types.
Json parse(const char* text) { return Json::parse(text); }

std::string exe_text() { return platform::path_to_utf8(*platform::current_exe()); }

// A data folder holding a saved state, as after start-up.
struct Started {
  // Saving here gives the tests a file to compare with: a refused change has to leave its text the
  // same.
  Started() { save_state(state); }
  std::string file() const { return read_file(folder.data() / "data.json"); }

  // Declared before the state, so the folder is set up before the AppState is built and goes away
  // after it.
  DataFolder folder;
  AppState state;
};

TEST(SetSetting, ChecksEveryNameAndValue) {
  struct Case {
    const char* name;
    // Null where no good value is tried: start_login would write to the registry and has its own
    // tests, and an unknown name has no good value.
    const char* good;
    const char* bad;
    const char* message;
  };
  // Names and choices must match exactly, case and blanks included: "Theme", "theme " and "Dark"
  // are refused. Switches take only true or false, not 0, 1 or a quoted word.
  const Case cases[] = {
      {"alerts", "false", R"("off")", "alerts expects on or off"},
      {"game_boost", "true", "1", "game_boost expects on or off"},
      {"start_login", nullptr, "null", "start_login expects on or off"},
      {"theme", R"("dark")", R"("Dark")", "Unknown value for theme"},
      {"text_size", "125", "100.0", "Unknown value for text_size"},
      {"reduce_motion", "true", R"("true")", "reduce_motion expects on or off"},
      {"window_mode", R"("fullscreen")", R"("Fullscreen")", "Unknown value for window_mode"},
      {"always_on_top", "true", "0", "always_on_top expects on or off"},
      {"close_action", R"("quit")", R"("exit")", "Unknown value for close_action"},
      {"interval_secs", "5", "5.0", "Unknown value for interval_secs"},
      {"interval_secs", "2", "4", "Unknown value for interval_secs"},
      {"alert_cpu", "80", "75", "Unknown value for alert_cpu"},
      {"alert_mem", "95", "-95", "Unknown value for alert_mem"},
      {"keep_days", "7", "7.0", "Unknown value for keep_days"},
      {"keep_days", "90", R"("90")", "Unknown value for keep_days"},
      {"quiet_while_gaming", "false", "null", "quiet_while_gaming expects on or off"},
      {"onboarded", "true", R"("yes")", "onboarded expects on or off"},
      {"show_dev", "false", "[]", "show_dev expects on or off"},
      {"weekly_summary", "false", "{}", "weekly_summary expects on or off"},
      {"check_updates", "false", R"("false")", "check_updates expects on or off"},
      {"Theme", nullptr, R"("dark")", "Unknown setting."},
      {"theme ", nullptr, R"("dark")", "Unknown setting."},
      {"", nullptr, "true", "Unknown setting."},
      {"version", nullptr, "2", "Unknown setting."},
  };
  for (const auto& c : cases) {
    // A new Started for each row means it begins from the defaults, whatever the row before it
    // changed.
    Started s;
    std::string before = s.file();
    // The bad value goes first, while memory still holds the defaults, so any trace it left would
    // show in the snapshot or in the file.
    auto failed = set_setting(s.state, nullptr, c.name, parse(c.bad));
    ASSERT_FALSE(failed) << c.name << " " << c.bad;
    EXPECT_EQ(failed.error(), c.message);
    EXPECT_EQ(s.state.settings->snapshot(), store::default_settings()) << c.name;
    EXPECT_EQ(s.file(), before) << c.name;
    if (!c.good) continue;

    auto done = set_setting(s.state, nullptr, c.name, parse(c.good));
    ASSERT_TRUE(done) << c.name << ": " << done.error();
    // The answer holds the new value and equals the whole of the settings in memory; the reload
    // after that shows that the value was saved too.
    EXPECT_EQ((*done)[c.name], parse(c.good)) << c.name;
    EXPECT_EQ(*done, store::settings_to_value(s.state.settings->snapshot()));
    EXPECT_EQ(store::settings_to_value(store::load_state().settings)[c.name], parse(c.good))
        << c.name;
  }
}

TEST(SetSetting, AppliesAtOnce) {
  Started s;
  test::FakeApp app;
  ASSERT_TRUE(set_setting(s.state, &app, "interval_secs", 10));
  // The setting is in seconds and the sampler's interval in milliseconds: 10 becomes 10000.
  EXPECT_EQ(store::sample_interval_ms.load(), 10000u);
  ASSERT_TRUE(set_setting(s.state, &app, "alert_cpu", 85));
  EXPECT_EQ(s.state.history->lock()->cpu_threshold, 85.0f);
  ASSERT_TRUE(set_setting(s.state, &app, "keep_days", 7));
  // Days become seconds: 7 * 86400 is 604800.
  EXPECT_EQ(s.state.history->lock()->retention_secs, 7u * 86400);
  // Drops the calls of the three changes above, so that the list compared next belongs to this
  // change alone.
  app.calls.clear();
  ASSERT_TRUE(set_setting(s.state, &app, "window_mode", "fullscreen"));
  EXPECT_EQ(app.calls, (std::vector<std::string>{"top:off", "theme:system", "fullscreen:on"}));
  // Any change sets the window again; the window's own colours follow the
  // theme.
  app.calls.clear();
  ASSERT_TRUE(set_setting(s.state, &app, "theme", "light"));
  // Fullscreen is still on from the change before: the window is set from the whole of the
  // settings, not only from the one that changed.
  EXPECT_EQ(app.calls, (std::vector<std::string>{"top:off", "theme:light", "fullscreen:on"}));
}

// Each thread switches a setting of its own, so a change that saved an old copy of the others
// could put one of them back. The saved file is where that would show.
TEST(SetSetting, ChangesAtTheSameTimeAllLand) {
  Started s;
  const char* names[] = {"alerts", "reduce_motion", "always_on_top", "weekly_summary"};
  std::vector<std::thread> threads;
  for (const char* name : names) {
    // The name is copied because the loop variable moves on while the thread runs; the state is
    // shared on purpose.
    threads.emplace_back([&s, name] {
      // An odd number of turns makes the last one a switch on: i ends at 20, which is even. So all
      // four settings must be on at the end, however the threads interleave.
      for (int i = 0; i < 21; ++i) EXPECT_TRUE(set_setting(s.state, nullptr, name, i % 2 == 0));
    });
  }
  for (auto& t : threads) t.join();
  store::Settings saved = store::load_state().settings;
  EXPECT_TRUE(saved.alerts && saved.reduce_motion && saved.always_on_top && saved.weekly_summary);
}

TEST(SetSetting, StartLoginWritesTheRunValue) {
  // Declared before the Started, so the lock is let go only after the data folder is gone.
  test::SharedRegistryLock lock;
  Started s;
  // Only the presence of this value matters here: switching the setting on has to delete it, as
  // the raw read below checks.
  auto approved = std::vector<uint8_t>{3, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(store::reg_set_value(platform::RegRoot::CurrentUser, store::kStartupApprovedRunKey,
                                   store::kAppValueName, store::kRegBinary, approved));

  auto on = set_setting(s.state, nullptr, "start_login", true);
  ASSERT_TRUE(on) << on.error();
  EXPECT_EQ((*on)["start_login"], true);
  // The path is written in quotes, so that one with blanks in it still reads as a single program
  // name before --minimized.
  EXPECT_EQ(store::reg_get_string(store::kRunKey, store::kAppValueName),
            "\"" + exe_text() + "\" --minimized");
  uint32_t type = 0;
  std::vector<uint8_t> data;
  EXPECT_EQ(platform::reg_get_raw(platform::RegRoot::CurrentUser, store::kStartupApprovedRunKey,
                                  store::kAppValueName, type, data),
            platform::kRegNotFound);
  EXPECT_TRUE(store::load_state().settings.start_login);

  auto off = set_setting(s.state, nullptr, "start_login", false);
  ASSERT_TRUE(off) << off.error();
  EXPECT_EQ((*off)["start_login"], false);
  EXPECT_EQ(store::reg_get_string(store::kRunKey, store::kAppValueName), std::nullopt);
  // Off again, with nothing left to delete.
  EXPECT_TRUE(set_setting(s.state, nullptr, "start_login", false));
}

#ifdef _WIN32
TEST(SetSetting, StartLoginDenied) {
  GTEST_SKIP()
      << "Wine grants every registry access; a user's own Run key is always writable on Windows";
}
#else
TEST(SetSetting, StartLoginDenied) {
  Started s;
  std::string before = s.file();
  // The callback puts the error and the setting as the page would show it into one string, parted
  // by a bar. That way a single comparison checks both the message and that the switch still shows
  // off after the refusal.
  std::string outcome = test::run_denied_writes(s.folder.root() / "trovik-registry", [&s] {
    auto r = set_setting(s.state, nullptr, "start_login", true);
    auto shown = get_settings(s.state);
    return (r ? std::string("changed") : r.error()) + "|" +
           ((*shown)["settings"]["start_login"].get<bool>() ? "on" : "off");
  });
  // The prefix "skip: " is six characters long, so substr(6) leaves just the reason.
  if (outcome.starts_with("skip: ")) GTEST_SKIP() << outcome.substr(6);
  EXPECT_EQ(outcome, "Your system didn't allow the change.|off");
  EXPECT_EQ(s.file(), before);
  EXPECT_EQ(store::reg_get_string(store::kRunKey, store::kAppValueName), std::nullopt);
}

// Saving never fails visibly, but the log says why, once for each cause.
TEST(SetSetting, AFailedSaveAnswersSuccessAndIsLoggedOnce) {
  Started s;
  // Opening and closing the log makes the file now, so that it can change owner below and be
  // written once the rights are gone.
  core::open_log();
  core::close_log();
  std::string before = s.file();
  fs::path log = s.folder.logs() / "trovik.log";
  // Mode bits do not hold root back. When the tests run as root, the folders and the log go to
  // another user, for whom the missing write permission does count.
  if (::geteuid() == 0) {
    for (const fs::path& p : {s.folder.data(), s.folder.logs(), log}) {
      ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
    }
  }
  // The user's own folder, but without write access.
  ::chmod(s.folder.data().c_str(), 0500);
  std::string outcome = test::run_unprivileged([&s] {
    core::open_log();
    std::string answers;
    for (int i = 0; i < 3; ++i) {
      answers += set_setting(s.state, nullptr, "alerts", i % 2 == 0) ? "ok " : "refused ";
    }
    // Closed before the answers are returned, since the test reads the log file afterwards.
    core::close_log();
    return answers;
  });
  ::chmod(s.folder.data().c_str(), 0700);
  // The three answers are successes although none of the saves reached the disk, as the unchanged
  // file shows.
  EXPECT_EQ(outcome, "ok ok ok ");
  EXPECT_EQ(s.file(), before);
  std::string text = read_file(log);
  std::string line = " ERROR Couldn't save " +
                     platform::path_to_utf8(s.folder.data() / "data.json") +
                     ": Permission denied (os error 13)\n";
  size_t at = text.find(line);
  ASSERT_NE(at, std::string::npos) << text;
  // The search goes on from the end of the first error line: three failed saves with one cause
  // must leave no second error.
  EXPECT_EQ(text.find(" ERROR ", at + line.size()), std::string::npos) << text;
}

TEST(SetSetting, StartLoginOtherRegistryFailure) {
  Started s;
  std::string before = s.file();
  const fs::path hive = s.folder.root() / "trovik-registry" / "hkcu.json";
  // This text is not JSON, so the registry file cannot be read. The command must then name the
  // file, leave it alone and keep start_login off both in memory and in the saved state.
  test::write_file(hive, "corrupt");
  auto r = set_setting(s.state, nullptr, "start_login", true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Couldn't change the startup setting: Trovik's registry file " +
                           platform::path_to_utf8(hive) +
                           " is damaged, so Trovik left it as it is.");
  EXPECT_FALSE(s.state.settings->snapshot().start_login);
  EXPECT_EQ(s.file(), before);
}
#endif

TEST(ResetSettings, KeepsThreeFieldsAndLeavesTheRunValue) {
  test::SharedRegistryLock lock;
  Started s;
  // A value the program would not write itself: had the reset rewritten or deleted the Run value,
  // the marker would be gone.
  ASSERT_TRUE(store::reg_set_string(store::kRunKey, store::kAppValueName, "marker"));
  {
    // The block ends the lock before reset_settings needs the settings. These edits are made in
    // memory only, past set_setting, so neither the registry nor the file changes here.
    auto settings = s.state.settings->lock();
    settings->theme = "dark";
    settings->start_login = true;
    settings->show_dev = false;
    settings->onboarded = true;
    settings->interval_secs = 10;
    settings->alert_mem = 80;
  }
  test::FakeApp app;
  auto r = reset_settings(s.state, &app);
  ASSERT_TRUE(r);
  // Built from the defaults plus the three kept fields, so theme, interval_secs and alert_mem,
  // changed above, must be back at their defaults.
  store::Settings expected = store::default_settings();
  expected.start_login = true;
  expected.show_dev = false;
  expected.onboarded = true;
  EXPECT_EQ(*r, store::settings_to_value(expected));
  EXPECT_EQ(s.state.settings->snapshot(), expected);
  EXPECT_EQ(store::load_state().settings, expected);
  EXPECT_EQ(store::sample_interval_ms.load(), 3000u);
  EXPECT_EQ(s.state.history->lock()->mem_threshold, 90.0f);
  // A reset also ends with "unmaximize", which the calls expected from set_setting above do not
  // have.
  EXPECT_EQ(app.calls,
            (std::vector<std::string>{"top:off", "theme:system", "fullscreen:off", "unmaximize"}));
  // start_login stays true through the reset, and the Run value is left as it was.
  EXPECT_EQ(store::reg_get_string(store::kRunKey, store::kAppValueName), "marker");
  (void)store::delete_app_value(store::kRunKey);
}

TEST(GetSettings, AnswersTheViewsFields) {
  Started s;
  // More entries than the page gets, added oldest first, so that both the limit and the turned
  // order show.
  for (uint64_t i = 1; i <= 150; ++i) {
    s.state.changes->lock()->push_back(
        store::Change{i, i, "cleanup", "Freed " + std::to_string(i), nullptr});
  }
  auto r = get_settings(s.state);
  ASSERT_TRUE(r);
  const Json& v = *r;
  std::vector<std::string> keys;
  for (const auto& item : v.items()) keys.push_back(item.key());
  // The full list of keys, so a field added or dropped fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"changes", "dataDir", "logDir", "platform", "settings",
                                            "usage", "version"}));
  EXPECT_EQ(v["version"], "0.2.1");
#ifdef _WIN32
  EXPECT_EQ(v["platform"], "windows");
#else
  EXPECT_EQ(v["platform"], "linux");
#endif
  EXPECT_EQ(v["dataDir"], platform::path_to_utf8(s.folder.data()));
  EXPECT_EQ(v["logDir"], platform::path_to_utf8(s.folder.logs()));
  // Nothing has been sampled yet, so the usage is null and not zero.
  EXPECT_TRUE(v["usage"].is_null());
  EXPECT_EQ(v["settings"], store::settings_to_value(store::default_settings()));
  ASSERT_EQ(v["changes"].size(), 100u);
  EXPECT_EQ(v["changes"][0],
            store::change_to_value(store::Change{150, 150, "cleanup", "Freed 150", nullptr}));
  // The newest 100 of 150 come newest first, from id 150 at index 0 down to 150 - 99 = 51 at index
  // 99.
  EXPECT_EQ(v["changes"][99]["id"], 51);

  s.state.changes->lock()->clear();
  // With no changes the page still gets an empty array, not null.
  EXPECT_EQ((*get_settings(s.state))["changes"], Json::array());
}

// Switched off, on, and the switch on undone (a switch off again): the first
// switch off can never be undone now, and the page is told why; an entry
// that is undone, another item's and the newest of each item are not.
TEST(GetSettings, SaysWhichEntriesALaterChangeReplaced) {
  Started s;
  // Holds what an undo would set, so enable is the opposite of what the entry's text says: "Turned
  // off" goes with true.
  const auto startup = [](bool enable, const char* name) {
    return Json{{"enable", enable}, {"name", name}, {"root", "HKCU:"}, {"sub", "Run"}};
  };
  const auto gpu = [](const char* exe) { return Json{{"exe", exe}, {"pref", 0}}; };
  *s.state.changes->lock() = {
      {1, 1, "startup", "Turned off Tool at sign-in", startup(true, "Tool"), false},
      {2, 2, "startup", "Turned on Tool at sign-in", startup(false, "Tool"), true},
      {3, 3, "startup", "Turned on Other at sign-in", startup(false, "Other"), false},
      {4, 4, "startup", "Turned off Tool at sign-in", startup(true, "Tool"), false},
      {5, 5, "gpu_pref", "Set a.exe to use the graphics card", gpu("a.exe"), false},
      {6, 6, "gpu_pref", "Set a.exe to save power", gpu("a.exe"), false},
      {7, 7, "cleanup", "Freed 1 MB", nullptr, false},
  };
  auto r = get_settings(s.state);
  ASSERT_TRUE(r);
  std::vector<std::pair<int, std::string>> blocked;
  for (const Json& c : (*r)["changes"]) {
    if (c.contains("blocked")) blocked.emplace_back(c["id"].get<int>(), c["blocked"]);
  }
  const std::string why = "A later change replaced this one. Undo that one instead.";
  // Entry 1 is replaced by 4, for the same Tool, and entry 5 by 6, for the same a.exe. Entry 3
  // names another item, 2 is undone already and 7 has nothing to undo. The answer runs newest
  // first, so 5 comes before 1.
  EXPECT_EQ(blocked, (std::vector<std::pair<int, std::string>>{{5, why}, {1, why}}));
}

// "usage" is this instance with its view, not the app group, which takes in
// another copy of the program running beside it.
TEST(GetSettings, UsageIsThisInstancesOwn) {
  Started s;
  auto sample = [](uint32_t pid, uint32_t parent, const char* exe, float cpu, uint64_t mem) {
    logic::ProcessSample p;
    p.pid = pid;
    p.parent = parent;
    // The name is what follows the last slash. Without a slash rfind gives npos, and npos + 1
    // wraps to 0, which keeps the whole text.
    p.name = std::string(exe).substr(std::string(exe).rfind('/') + 1);
    p.exe = exe;
    p.cpu = cpu;
    p.mem = mem;
    return p;
  };
  {
    auto monitor = s.state.monitor->lock();
    monitor->own = {2000, {}};
    monitor->proc_samples = {sample(2000, 1, "/opt/trovik/trovik", 1.5f, 30000),
                             sample(2100, 2000, "/usr/lib/webkit/WebKitWebProcess", 2.0f, 200000),
                             sample(5000, 1, "/opt/trovik/trovik", 7.0f, 70000)};
    // Folded from the same samples, so the app group is there to be picked by mistake: with
    // process 5000 the sums would be 10.5 and 300000.
    monitor->groups = logic::fold_processes(monitor->proc_samples, monitor->own);
  }
  // Process 2000 and its child 2100 add up to 1.5 + 2.0 = 3.5 and 30000 + 200000 = 230000. Process
  // 5000 runs the same program but has another parent, so it stays out.
  EXPECT_EQ((*get_settings(s.state))["usage"], (Json{{"cpu", 3.5}, {"mem", 230000}}));
}

TEST(CheckSettingChoice, OnlyListedWholeNumbers) {
  const uint32_t accepted[] = {2, 3, 5, 10};
  // A refusal would turn into 0 here, which is not an accepted value, so it cannot pass for 5.
  EXPECT_EQ(check_setting_choice(parse("5"), "interval_secs", accepted).value_or(0u), 5u);
  // 4294967301 is 2^32 + 5: cut down to 32 bits it would become 5 and be accepted, so the check
  // has to look at the full number. 5.0 and 5e0 equal 5 but are not written as whole numbers.
  const char* refused[] = {"5.0", "5e0", "-5", "4", "\"5\"", "null", "true", "[5]", "4294967301"};
  for (const char* text : refused) {
    auto r = check_setting_choice(parse(text), "interval_secs", accepted);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), "Unknown value for interval_secs");
  }
}

}  // namespace
}  // namespace trovik::commands
