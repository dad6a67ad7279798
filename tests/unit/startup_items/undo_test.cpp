#include "commands/undo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "admin/admin.h"
#include "app_state.h"
#include "common/test_support.h"
#include "core/log.h"
#include "platform/path_text.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "store/app_registry.h"
#include "store/changes.h"
#include "store/store_test_support.h"

namespace trovik::commands {
namespace {

namespace fs = std::filesystem;

using test::read_file;

constexpr const char* kApprovedKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// The first byte of the item's StartupApproved value: 2 on, 3 off, -1 none.
int approved_state(platform::RegRoot root, const std::string& name) {
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (platform::reg_get_raw(root, kApprovedKey, name, type, data) != 0 || data.empty()) return -1;
  return data.front();
}

// A change log of the test's own in a data folder of its own; on Linux a
// machine hive of its own too.
class Undo : public ::testing::Test {
 protected:
  void SetUp() override { core::open_log(); }
  void TearDown() override {
    admin::set_admin_launcher(nullptr);
    for (const char* name : {"TrovikTest Undo", "TrovikTest Machine"}) {
      (void)platform::reg_delete_value(platform::RegRoot::CurrentUser, kApprovedKey, name);
      (void)platform::reg_delete_value(platform::RegRoot::LocalMachine, kApprovedKey, name);
    }
    core::close_log();
  }

  uint64_t add(std::string kind, std::string title, Json undo) {
    auto log = state_.changes->lock();
    store::append_change(*log, 1'700'000'000, std::move(kind), std::move(title), std::move(undo));
    return log->back().id;
  }
  store::Change entry(uint64_t id) {
    for (const store::Change& c : state_.changes->snapshot()) {
      if (c.id == id) return c;
    }
    ADD_FAILURE() << "no entry " << id;
    return {};
  }
  Result<Json> undo(uint64_t id) { return undo_change(state_, id, writer_); }

  // The graphics preference writer: records what it was asked to write.
  std::vector<std::pair<std::string, uint32_t>> prefs_;
  store::RegStatus pref_failure_;
  GpuPrefWriter writer_ = [this](std::string_view exe, uint32_t pref) {
    prefs_.emplace_back(std::string(exe), pref);
    return pref_failure_;
  };

  test::RegistrySandbox sandbox_;
  AppState state_;
};

TEST_F(Undo, StartupChangeIsSwitchedBackMarkedAndLoggedAnew) {
  uint64_t id =
      add("startup", "Turned off TrovikTest Undo at sign-in",
          Json::parse(R"({"enable":true,"name":"TrovikTest Undo","root":"HKCU:","sub":"Run"})"));
  auto answer = undo(id);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, Json::parse(R"({"ok":true})"));
  EXPECT_EQ(approved_state(platform::RegRoot::CurrentUser, "TrovikTest Undo"), 2);
  EXPECT_TRUE(entry(id).undone);
  auto log = state_.changes->snapshot();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].title, "Turned on TrovikTest Undo at sign-in");
  EXPECT_FALSE(log[1].undone);
  // Saved with the mark.
  Json saved = Json::parse(read_file(sandbox_.folder.data() / "data.json"));
  EXPECT_EQ(saved["changes"][0]["undone"], true);

  auto again = undo(id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "That change was already undone.");
  EXPECT_EQ(state_.changes->lock()->size(), 2u);
}

TEST_F(Undo, RefusalsLeaveTheEntryAsItWas) {
  struct Case {
    const char* kind;
    Json undo;
    const char* error;
  };
  const Case cases[] = {
      {"end_app", Json::object(), "This one can't be undone from here."},
      {"cleanup", Json::object(), "This one can't be undone from here."},
      {"uninstall", Json::object(), "This one can't be undone from here."},
      {"recycle", Json::parse(R"({"path":"/tmp/x"})"), "This one can't be undone from here."},
      // A kind read from the file is matched whole and by case.
      {"Startup", Json::parse(R"({"enable":true,"name":"X","root":"HKCU:","sub":"Run"})"),
       "This one can't be undone from here."},
      {"gpu_pref ", Json::parse(R"({"exe":"a.exe","pref":1})"),
       "This one can't be undone from here."},
      {"", Json::object(), "This one can't be undone from here."},
      {"startup", Json::parse(R"({"enable":true,"name":"X","root":"HKCU:","sub":"RunOnce"})"),
       "Unknown startup item."},
      // A missing root reads as empty text, which no item has.
      {"startup", Json::parse(R"({"name":"X","sub":"Run"})"), "Unknown startup item."},
      {"startup", nullptr, "Unknown startup item."},
  };
  for (const auto& c : cases) {
    uint64_t id = add(c.kind, "something", c.undo);
    auto answer = undo(id);
    ASSERT_FALSE(answer) << c.kind;
    EXPECT_EQ(answer.error(), c.error) << c.kind;
    EXPECT_FALSE(entry(id).undone) << c.kind;
  }
  auto missing = undo(999'999);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "That change isn't in the list any more.");
  EXPECT_TRUE(prefs_.empty());
}

// Only what is still in effect is undone: an entry that a later change of
// the same item replaced would otherwise put back what that change undid.
// Once the later change is undone itself, the older one is in effect again.
TEST_F(Undo, AnEntryALaterChangeReplacedIsNotUndone) {
  const char* replaced = "A later change replaced this one. Undo that one instead.";
  const Json off =
      Json::parse(R"({"enable":true,"name":"TrovikTest Undo","root":"HKCU:","sub":"Run"})");
  const Json on =
      Json::parse(R"({"enable":false,"name":"TrovikTest Undo","root":"HKCU:","sub":"Run"})");
  uint64_t turned_off = add("startup", "Turned off TrovikTest Undo at sign-in", off);
  // Another item's change and a graphics change replace nothing of it.
  add("startup", "Turned on Other at sign-in",
      Json::parse(R"({"enable":false,"name":"Other","root":"HKCU:","sub":"Run"})"));
  uint64_t turned_on = add("startup", "Turned on TrovikTest Undo at sign-in", on);
  auto answer = undo(turned_off);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), replaced);
  EXPECT_FALSE(entry(turned_off).undone);
  EXPECT_EQ(state_.changes->lock()->size(), 3u);
  EXPECT_EQ(approved_state(platform::RegRoot::CurrentUser, "TrovikTest Undo"), -1);
  // The newest one is undone, and its undo is a change of its own.
  auto newest = undo(turned_on);
  ASSERT_TRUE(newest) << newest.error();
  EXPECT_EQ(approved_state(platform::RegRoot::CurrentUser, "TrovikTest Undo"), 3);
  ASSERT_EQ(state_.changes->lock()->size(), 4u);
  EXPECT_EQ(undo(turned_off).error(), replaced);

  uint64_t first =
      add("gpu_pref", "Set a.exe to use …", Json::parse(R"({"exe":"a.exe","pref":0})"));
  uint64_t second =
      add("gpu_pref", "Set a.exe to use …", Json::parse(R"({"exe":"a.exe","pref":1})"));
  add("gpu_pref", "Set b.exe to use …", Json::parse(R"({"exe":"b.exe","pref":2})"));
  EXPECT_EQ(undo(first).error(), replaced);
  ASSERT_TRUE(undo(second));
  ASSERT_TRUE(undo(first));
  EXPECT_EQ(prefs_, (std::vector<std::pair<std::string, uint32_t>>{{"a.exe", 1}, {"a.exe", 0}}));
}

// The registry keeps one value for names that differ in letter case alone
// (its stand-in on Linux too, in ASCII letters), and a Windows path names one
// file however its letters are written: a later change of "c:\g\other.exe"
// replaced one of "C:\g\Other.exe", and one of "foo" under a Run key one of
// "Foo". Linux tells autostart file names apart by case. A name that differs
// in more than case ("/" for "\") is another value everywhere.
TEST_F(Undo, NamesThatDifferInCaseAloneAreOneItemWhereTheirStoreSaysSo) {
  // An autostart entry's undo finds no entry of that name here.
  test::TempDir autostart;
  test::ScopedEnv config("XDG_CONFIG_HOME", platform::path_to_utf8(autostart / "config"));
  test::ScopedEnv config_dirs("XDG_CONFIG_DIRS", platform::path_to_utf8(autostart / "system"));
  struct Case {
    const char* kind;
    const char* first;
    const char* later;
    bool replaced;
  };
  const Case cases[] = {
      {"gpu_pref", R"({"exe":"C:\\g\\Other.exe","pref":2})",
       R"({"exe":"c:\\g\\other.exe","pref":1})", true},
      {"gpu_pref", R"({"exe":"/opt/G2.EXE","pref":2})", R"({"exe":"/opt/g2.exe","pref":1})", true},
      // Letters beyond ASCII fold as the file system folds them.
      {"gpu_pref", R"({"exe":"C:\\Spiele\\Ärger.exe"})", R"({"exe":"c:\\spiele\\ärger.EXE"})",
       platform::kWindowsPaths},
      {"gpu_pref", R"({"exe":"C:\\g\\a.exe"})", R"({"exe":"C:/g/a.exe"})", false},
      {"startup", R"({"enable":true,"name":"TrovikTest Undo","root":"HKCU:","sub":"Run"})",
       R"({"enable":false,"name":"trovikTEST undo","root":"hkcu:","sub":"RUN"})", true},
      {"startup", R"({"enable":true,"name":"TrovikTest Undo","root":"HKCU:","sub":"Run"})",
       R"({"enable":false,"name":"TrovikTest Undo2","root":"HKCU:","sub":"Run"})", false},
      {"startup", R"({"enable":true,"name":"Foo.desktop","root":"XDG:","sub":"autostart"})",
       R"({"enable":false,"name":"foo.desktop","root":"XDG:","sub":"autostart"})", false},
      {"startup", R"({"enable":true,"name":"Foo.desktop","root":"XDG:","sub":"autostart"})",
       R"({"enable":false,"name":"Foo.desktop","root":"XDG:","sub":"autostart"})", true},
  };
  for (const Case& c : cases) {
    state_.changes->lock()->clear();
    prefs_.clear();
    uint64_t first = add(c.kind, "first", Json::parse(c.first));
    add(c.kind, "later", Json::parse(c.later));
    EXPECT_EQ(replaced_changes(state_.changes->snapshot()), (std::vector<bool>{c.replaced, false}))
        << c.first << " then " << c.later;
    auto answer = undo(first);
    if (c.replaced) {
      ASSERT_FALSE(answer) << c.first;
      EXPECT_EQ(answer.error(), kReplacedChange) << c.first;
      EXPECT_TRUE(prefs_.empty()) << c.first;
      EXPECT_FALSE(entry(first).undone) << c.first;
    } else if (std::string_view(c.kind) == "gpu_pref") {
      EXPECT_TRUE(answer) << c.first << ": " << answer.error();
      EXPECT_TRUE(entry(first).undone) << c.first;
    } else if (!answer) {
      // Replayed: whatever the switch found, it is not held back.
      EXPECT_NE(answer.error(), kReplacedChange) << c.first << " then " << c.later;
    }
  }
}

TEST_F(Undo, GpuPreferenceGoesBackThroughItsWriter) {
  struct Case {
    Json undo;
    std::string exe;
    uint32_t pref;
  };
  const Case cases[] = {
      {Json::parse(R"({"exe":"C:\\Games\\a.exe","pref":2})"), "C:\\Games\\a.exe", 2},
      {Json::parse(R"({"exe":"C:\\b.exe"})"), "C:\\b.exe", 0},
      {Json::parse(R"({"exe":"c.exe","pref":4294967297})"), "c.exe", 1},
      {Json::parse(R"({"exe":7,"pref":-1})"), "", 0},
      {Json::parse(R"({"exe":"d.exe","pref":1.5})"), "d.exe", 0},
  };
  for (const auto& c : cases) {
    prefs_.clear();
    uint64_t id = add("gpu_pref", "Set d.exe to use …", c.undo);
    auto answer = undo(id);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, Json::parse(R"({"ok":true})"));
    ASSERT_EQ(prefs_.size(), 1u);
    EXPECT_EQ(prefs_[0], std::make_pair(c.exe, c.pref)) << c.undo;
    EXPECT_TRUE(entry(id).undone);
  }
  // A gpu_pref undo records no new change.
  EXPECT_EQ(state_.changes->lock()->size(), std::size(cases));
}

// The page shows the error as it stands, so it gets the user's words and never
// the error kind's debug form (NeedsAdmin, Other("...")).
TEST_F(Undo, FailedGpuPreferenceAnswersTheUsersTextAndStaysUndoable) {
  struct Case {
    Error error;
    const char* text;
  };
#ifdef _WIN32
  const char* denied = "Windows didn't allow the change.";
#else
  const char* denied = "Your system didn't allow the change.";
#endif
  const Case cases[] = {
      {err("Access is denied. (os error 5)", ErrorCode::needs_admin), denied},
      {store::reg_error_from_code(5), denied},
      {err("Bad \"key\" \\ here"), "Bad \"key\" \\ here"},
  };
  for (const auto& c : cases) {
    pref_failure_ = c.error;
    uint64_t id = add("gpu_pref", "t", Json::parse(R"({"exe":"a.exe","pref":1})"));
    auto answer = undo(id);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, (Json{{"error", c.text}, {"ok", false}}));
    const std::string text = answer->dump();
    EXPECT_EQ(text.find("NeedsAdmin"), std::string::npos) << text;
    EXPECT_EQ(text.find("Other("), std::string::npos) << text;
    EXPECT_FALSE(entry(id).undone);
  }
}

TEST_F(Undo, MachineItemGoesThroughTheHelperAndIsMarkedOnlyWhenItWrote) {
  struct Case {
    Result<uint32_t> helper;
    Json answer;
    bool undone;
  };
  const Case cases[] = {
      {err("cancelled"), Json::parse(R"({"error":"cancelled","ok":false})"), false},
      {7u, Json::parse(R"({"error":"The change didn't apply (code 7).","ok":false})"), false},
      {admin::kStartupWritten, Json::parse(R"({"ok":true})"), true},
  };
#ifndef _WIN32
  // The machine hive can't be written by this user: the direct switch asks
  // for the helper.
  test::ReadOnlyDir locked(sandbox_.machine.path());
#endif
  for (const auto& c : cases) {
    int prompts = 0;
    admin::set_admin_launcher(
        [&](const fs::path&, std::string_view, const admin::HelperEnv&) -> Result<uint32_t> {
          ++prompts;
          return c.helper;
        });
    uint64_t id = add(
        "startup", "Turned off Machine Tool at sign-in",
        Json::parse(R"({"enable":true,"name":"TrovikTest Machine","root":"HKLM:","sub":"Run"})"));
#ifndef _WIN32
    std::string outcome = test::run_unprivileged([&] {
      auto a = undo(id);
      return (a ? a->dump() : a.error()) + " " + std::to_string(prompts) + " " +
             std::to_string(entry(id).undone);
    });
    EXPECT_EQ(outcome, c.answer.dump() + " 1 " + std::to_string(c.undone));
#else
    auto answer = undo(id);
    if (prompts == 0) GTEST_SKIP() << "this user may write the machine's values";
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, c.answer);
    EXPECT_EQ(entry(id).undone, c.undone);
#endif
  }
}

TEST_F(Undo, TwoUndosOfOneEntryAtOnceReplayOnce) {
  std::atomic<int> writes = 0;
  GpuPrefWriter slow = [&](std::string_view, uint32_t) -> store::RegStatus {
    ++writes;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return {};
  };
  uint64_t id = add("gpu_pref", "t", Json::parse(R"({"exe":"a.exe","pref":1})"));
  std::vector<std::string> outcomes(2);
  std::thread a([&] {
    auto r = undo_change(state_, id, slow);
    outcomes[0] = r ? r->dump() : r.error();
  });
  std::thread b([&] {
    auto r = undo_change(state_, id, slow);
    outcomes[1] = r ? r->dump() : r.error();
  });
  a.join();
  b.join();
  EXPECT_EQ(writes.load(), 1);
  std::sort(outcomes.begin(), outcomes.end());
  EXPECT_EQ(outcomes,
            (std::vector<std::string>{"That change was already undone.", R"({"ok":true})"}));
}

}  // namespace
}  // namespace trovik::commands
