// The sign-in items of a Linux desktop: the autostart folders listed as
// startup items, and switched on and off the freedesktop way.
#ifndef _WIN32

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app_state.h"
#include "commands/startup_items.h"
#include "commands/undo.h"
#include "common/child_process.h"
#include "common/test_support.h"
#include "core/log.h"
#include "platform/autostart.h"
#include "platform/paths.h"
#include "store/app_registry.h"
#include "store/store_test_support.h"
#include "winps/winps.h"

namespace trovik::commands {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::ScopedEnv;
using test::write_file;

std::string utf8(const fs::path& p) { return platform::path_to_utf8(p); }

std::string entry(const std::string& keys) { return "[Desktop Entry]\nType=Application\n" + keys; }

// A data folder, the user's configuration folder and two system ones of the
// test's own, on a GNOME desktop.
class Autostart : public ::testing::Test {
 protected:
  void SetUp() override { core::open_log(); }
  void TearDown() override { core::close_log(); }

  fs::path user(const std::string& name = "") const {
    fs::path folder = tmp_ / "user" / "autostart";
    return name.empty() ? folder : folder / name;
  }
  fs::path sys(int n, const std::string& name = "") const {
    fs::path folder = tmp_ / ("sys" + std::to_string(n)) / "autostart";
    return name.empty() ? folder : folder / name;
  }
  Json items() const { return *platform::autostart_items(); }
  // The listed item of that file name, or null.
  Json item(const std::string& name) const {
    for (const Json& it : items()) {
      if (it["valueName"] == name) return it;
    }
    return nullptr;
  }
  Result<Json> toggle(const std::string& name, bool enable) {
    return toggle_startup(state_, "XDG:", "autostart", name, enable);
  }

  test::RegistrySandbox sandbox_;
  test::TempDir tmp_;
  ScopedEnv home_{"HOME", utf8(tmp_.path())};
  ScopedEnv config_{"XDG_CONFIG_HOME", utf8(tmp_ / "user")};
  // A relative folder names none.
  ScopedEnv dirs_{"XDG_CONFIG_DIRS", utf8(tmp_ / "sys1") + ":relative:" + utf8(tmp_ / "sys2")};
  ScopedEnv desktop_{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"};
  AppState state_;
};

TEST_F(Autostart, ListsWhatThisDesktopStartsAndWhetherItIsOn) {
  write_file(sys(1, "alpha.desktop"),
             entry("Name=Alpha\nExec=\"/opt/My App/alpha\" --tray %U\nComment=x\n"));
  // The most important folder's entry of a name is the one that counts.
  write_file(sys(1, "echo.desktop"), entry("Name=Echo\nExec=echo-daemon\n"));
  write_file(sys(2, "echo.desktop"), entry("Name=Echo below\nExec=other\n"));
  // The user's entry that only hides the system's: listed off, with the
  // system's details.
  write_file(user("echo.desktop"), "[Desktop Entry]\nHidden=true\n");
  write_file(user("fox.desktop"),
             "# mine\n[Desktop Entry]\nType = Application\nName[de]=Fuchs\nName=Fox\\sTrot\n"
             "Exec=env LANG=C A=1 /usr/local/bin/fox --x\nHidden=false\nName=Second\n"
             "[Desktop Action new]\nExec=not-this\nHidden=true\n");
  write_file(user("golf.desktop"),
             entry("Name=Golf\nExec=golf\nX-GNOME-Autostart-enabled=false\n"));
  write_file(sys(2, "hotel.desktop"), entry("Name=Hotel\nExec=hotel\nHidden=true\n"));
  // Not started on this desktop, or not started at all: left out.
  write_file(sys(1, "kde.desktop"), entry("Name=K\nExec=k\nOnlyShowIn=KDE;XFCE;\n"));
  write_file(sys(1, "notgnome.desktop"), entry("Name=N\nExec=n\nNotShowIn=X-Cinnamon;GNOME;\n"));
  write_file(sys(1, "gone.desktop"), entry("Name=G\nExec=g\nTryExec=/nonexistent/program\n"));
  write_file(sys(1, "link.desktop"), "[Desktop Entry]\nType=Link\nName=L\nExec=l\n");
  write_file(sys(1, "noexec.desktop"), entry("Name=Nothing\n"));
  write_file(user("stub.desktop"), "[Desktop Entry]\nHidden=true\n");  // hides nothing
  write_file(user("notes.txt"), entry("Name=Notes\nExec=notes\n"));
  write_file(user("huge.desktop"), entry("Name=Huge\nExec=huge\n#" + std::string(70000, 'x')));
  ASSERT_EQ(::mkfifo(user("pipe.desktop").c_str(), 0600), 0);  // never holds the listing up

  auto item_of = [](const char* json) { return Json::parse(json); };
  Json expected = Json::array({
      item_of(R"({"command":"\"/opt/My App/alpha\" --tray %U","company":"","enabled":true,
        "exe":"alpha","kind":"folder","name":"Alpha","root":"XDG:","scope":"machine",
        "sub":"autostart","valueName":"alpha.desktop"})"),
      item_of(R"({"command":"echo-daemon","company":"","enabled":false,"exe":"echo-daemon",
        "kind":"folder","name":"Echo","root":"XDG:","scope":"machine","sub":"autostart",
        "valueName":"echo.desktop"})"),
      item_of(R"({"command":"env LANG=C A=1 /usr/local/bin/fox --x","company":"","enabled":true,
        "exe":"fox","kind":"folder","name":"Fox Trot","root":"XDG:","scope":"user",
        "sub":"autostart","valueName":"fox.desktop"})"),
      item_of(R"({"command":"golf","company":"","enabled":false,"exe":"golf","kind":"folder",
        "name":"Golf","root":"XDG:","scope":"user","sub":"autostart","valueName":"golf.desktop"})"),
      item_of(R"({"command":"hotel","company":"","enabled":false,"exe":"hotel","kind":"folder",
        "name":"Hotel","root":"XDG:","scope":"machine","sub":"autostart",
        "valueName":"hotel.desktop"})"),
  });
  expected[0]["id"] = utf8(sys(1)) + "|alpha.desktop";
  expected[1]["id"] = utf8(user()) + "|echo.desktop";
  expected[2]["id"] = utf8(user()) + "|fox.desktop";
  expected[3]["id"] = utf8(user()) + "|golf.desktop";
  expected[4]["id"] = utf8(sys(2)) + "|hotel.desktop";
  EXPECT_EQ(items(), expected);

  // Without a current desktop, an entry for some desktops alone is left out
  // and one that names desktops it avoids is started.
  ScopedEnv none("XDG_CURRENT_DESKTOP", std::nullopt);
  EXPECT_TRUE(item("kde.desktop").is_null());
  EXPECT_EQ(item("notgnome.desktop")["enabled"], true);
}

TEST_F(Autostart, TheCommandAnswersItemsWithoutServicesOrTasksAndCachesThem) {
  write_file(sys(1, "tool.desktop"), entry("Name=Tool\nExec=/usr/bin/Tool.exe --tray\n"));
  logic::AppGroup g;
  g.key = "tool";
  g.mem = 4096;
  g.cpu = 2.5f;
  state_.monitor->lock()->groups = {g};
  auto answer = startup(state_, platform::StartupSource::autostart);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["services"], nullptr);
  EXPECT_EQ((*answer)["tasks"], nullptr);
  ASSERT_EQ((*answer)["items"].size(), 1u);
  EXPECT_EQ((*answer)["items"][0]["runningMem"], 4096);
  Json cached = state_.startup_items->snapshot();
  ASSERT_EQ(cached.size(), 1u);
  EXPECT_FALSE(cached[0].contains("runningMem"));
  EXPECT_EQ(cached[0]["name"], "Tool");
}

TEST_F(Autostart, TheWarmUpReadsTheFoldersAndStartsNoScript) {
  write_file(sys(1, "tool.desktop"), entry("Name=Tool\nExec=tool\n"));
  // No PowerShell stand-in on PATH: a script run would fail and say so.
  ScopedEnv path("PATH", utf8(tmp_ / "empty"));
  winps::WarmTargets targets = warm_targets(state_);
  ASSERT_EQ(targets.startup_source, platform::StartupSource::autostart);
  winps::warm_scripts(targets);
  EXPECT_EQ(state_.startup_items->snapshot(), items());
  EXPECT_EQ(read_file(core::log_file_path()).find("script failed (startup)"), std::string::npos);
}

// Each switch: the files before, the switch, and the user's file after
// (empty: none). The system's files are never written.
TEST_F(Autostart, SwitchesTheDesktopsWay) {
  struct Case {
    const char* what;
    std::string user_before;  // empty: none
    std::string system;       // sys1's entry; empty: none
    bool enable;
    std::string user_after;
  };
  const std::string sys_on = entry("Name=Tool\\sX\nExec=tool\n");
  const std::string sys_off = entry("Name=Tool\nExec=tool\nHidden=true\n");
  const std::string mine =
      "# kept\n[Desktop Entry]\nType=Application\nName=Tool\nExec=tool\n"
      "Hidden=false\n\n[Desktop Action x]\nExec=y\n";
  const Case cases[] = {
      {"a system entry off: a user entry hides it", "", sys_on, false,
       "[Desktop Entry]\nType=Application\nName=Tool X\nHidden=true\n"},
      {"back on: the hiding entry goes", "[Desktop Entry]\nType=Application\nHidden=true\n", sys_on,
       true, ""},
      {"the user's own entry off: Hidden=true in it, the rest kept", mine, "", false,
       "# kept\n[Desktop Entry]\nType=Application\nName=Tool\nExec=tool\nHidden=true\n\n"
       "[Desktop Action x]\nExec=y\n"},
      {"the user's copy of a system entry on: Hidden=false",
       entry("Exec=tool --mine\nHidden=true\n"), sys_on, true,
       entry("Exec=tool --mine\nHidden=false\n")},
      {"GNOME's own switch goes on too", entry("Exec=tool\nX-GNOME-Autostart-enabled=false\n"), "",
       true, entry("Exec=tool\nX-GNOME-Autostart-enabled=true\nHidden=false\n")},
      {"a system entry off in its own file: a user copy that is on", "", sys_off, true,
       entry("Name=Tool\nExec=tool\nHidden=false\n")},
      {"a stub over a system entry that is off in its own file", "[Desktop Entry]\nHidden=true\n",
       sys_off, true, entry("Name=Tool\nExec=tool\nHidden=false\n")},
  };
  for (const Case& c : cases) {
    fs::remove_all(user());
    fs::remove_all(sys(1));
    if (!c.user_before.empty()) write_file(user("tool.desktop"), c.user_before);
    if (!c.system.empty()) write_file(sys(1, "tool.desktop"), c.system);
    auto answer = toggle("tool.desktop", c.enable);
    ASSERT_TRUE(answer) << c.what << ": " << answer.error();
    EXPECT_EQ(*answer, Json::parse(R"({"ok":true})")) << c.what;
    if (c.user_after.empty()) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(user("tool.desktop")))) << c.what;
    } else {
      EXPECT_EQ(read_file(user("tool.desktop")), c.user_after) << c.what;
    }
    if (!c.system.empty()) {
      EXPECT_EQ(read_file(sys(1, "tool.desktop")), c.system) << c.what;
    }
    // No temporary file stays behind.
    for (const auto& e : fs::directory_iterator(user())) {
      EXPECT_EQ(e.path().filename(), "tool.desktop") << c.what;
    }
    Json listed = item("tool.desktop");
    ASSERT_TRUE(listed.is_object()) << c.what;
    EXPECT_EQ(listed["enabled"], c.enable) << c.what;
  }
}

TEST_F(Autostart, ASwitchIsLoggedAndUndone) {
  write_file(sys(1, "tool.desktop"), entry("Name=Tool\nExec=tool\n"));
  *state_.startup_items->lock() = items();
  ASSERT_TRUE(toggle("tool.desktop", false));
  EXPECT_EQ(state_.startup_items->snapshot()[0]["enabled"], false);
  auto log = state_.changes->snapshot();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].kind, "startup");
  EXPECT_EQ(log[0].title, "Turned off Tool at sign-in");
  EXPECT_EQ(
      log[0].undo,
      Json::parse(R"({"enable":true,"name":"tool.desktop","root":"XDG:","sub":"autostart"})"));

  auto undone =
      undo_change(state_, log[0].id, [](std::string_view, uint32_t) { return store::RegStatus(); });
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_EQ(*undone, Json::parse(R"({"ok":true})"));
  EXPECT_EQ(item("tool.desktop")["enabled"], true);
  EXPECT_FALSE(fs::exists(user("tool.desktop")));
  log = state_.changes->snapshot();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[0].undone);
  EXPECT_EQ(log[1].title, "Turned on Tool at sign-in");
}

// Every switch of an entry is titled by its Name, also those made before the
// warm-up's listing filled the cache.
TEST_F(Autostart, EverySwitchIsTitledByTheEntrysName) {
  write_file(sys(1, "u.desktop"), entry("Name=U\nExec=u\n"));
  for (bool on : {false, true, false}) ASSERT_TRUE(toggle("u.desktop", on));
  ASSERT_TRUE(undo_change(state_, state_.changes->snapshot().back().id,
                          [](std::string_view, uint32_t) { return store::RegStatus(); }));
  std::vector<std::string> titles;
  for (const auto& change : state_.changes->snapshot()) titles.push_back(change.title);
  EXPECT_EQ(titles,
            (std::vector<std::string>{"Turned off U at sign-in", "Turned on U at sign-in",
                                      "Turned off U at sign-in", "Turned on U at sign-in"}));
}

// Switched off and then back on, by its Undo or from the Startup view, the
// user's own entry is as it was byte for byte, with or without a Hidden key
// of its own, and keeps its mode (others never get to write it).
TEST_F(Autostart, SwitchingOffAndBackOnGivesTheFileBackAsItWas) {
  const std::string files[] = {
      "# mine\n[Desktop Entry]\nType=Application\nName=Tool\nExec=tool\n\n[Desktop Action x]\n"
      "Exec=y\n",
      entry("Name=Tool\nExec=tool\nHidden=false\n"),
      entry("Name=Tool\nExec=tool\nX-GNOME-Autostart-enabled=true\n"),
  };
  struct Mode {
    mode_t before;
    mode_t after;
  };
  const Mode modes[] = {{0644, 0644}, {0600, 0600}, {0664, 0644}, {0640, 0640}};
  auto mode_of = [&] {
    struct stat st {};
    return ::stat(user("tool.desktop").c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
  };
  auto keep = [](std::string_view, uint32_t) { return store::RegStatus(); };
  for (const std::string& before : files) {
    for (bool by_undo : {true, false}) {
      for (const Mode& m : modes) {
        const std::string what =
            before + (by_undo ? " by undo " : " from Startup ") + std::to_string(m.before);
        write_file(user("tool.desktop"), before);
        ASSERT_EQ(::chmod(user("tool.desktop").c_str(), m.before), 0);
        ASSERT_TRUE(toggle("tool.desktop", false));
        EXPECT_EQ(item("tool.desktop")["enabled"], false) << what;
        EXPECT_EQ(mode_of(), m.after) << what;
        if (by_undo) {
          auto undone = undo_change(state_, state_.changes->snapshot().back().id, keep);
          ASSERT_TRUE(undone) << undone.error();
          EXPECT_EQ(*undone, Json::parse(R"({"ok":true})")) << what;
        } else {
          ASSERT_TRUE(toggle("tool.desktop", true));
        }
        EXPECT_EQ(read_file(user("tool.desktop")), before) << what;
        EXPECT_EQ(mode_of(), m.after) << what;
        EXPECT_EQ(item("tool.desktop")["enabled"], true) << what;
        // Its undo switches it off again the usual way.
        auto undone = undo_change(state_, state_.changes->snapshot().back().id, keep);
        ASSERT_TRUE(undone) << undone.error();
        EXPECT_EQ(item("tool.desktop")["enabled"], false) << what;
      }
    }
  }
}

// What the user put in the place of the entry after it was switched off is
// theirs: the undo refuses and leaves it alone (through a link it would copy
// what the link leads to into the folder), and the entry stays undoable.
TEST_F(Autostart, AnUndoLeavesAnEntryTheUserReplacedAlone) {
  const std::string secret = "not an autostart entry\n";
  write_file(tmp_ / "private" / "notes.txt", secret);
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> put;
    bool system;  // a system entry of the name below it
  };
  const Case cases[] = {
      {"a link", [&](const fs::path& p) { fs::create_symlink(tmp_ / "private" / "notes.txt", p); },
       false},
      {"a link over a system entry",
       [&](const fs::path& p) { fs::create_symlink(tmp_ / "private" / "notes.txt", p); }, true},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, false},
      {"a pipe over a system entry", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }, true},
  };
  auto keep = [](std::string_view, uint32_t) { return store::RegStatus(); };
  for (const Case& c : cases) {
    fs::remove_all(user());
    fs::remove_all(sys(1));
    if (c.system) {
      write_file(sys(1, "tool.desktop"), entry("Name=Tool\nExec=tool\n"));
    } else {
      write_file(user("tool.desktop"), entry("Name=Tool\nExec=tool\n"));
    }
    ASSERT_TRUE(toggle("tool.desktop", false)) << c.what;
    const uint64_t id = state_.changes->snapshot().back().id;
    fs::remove(user("tool.desktop"));
    c.put(user("tool.desktop"));
    auto answer = undo_change(state_, id, keep);
    ASSERT_TRUE(answer) << c.what << ": " << answer.error();
    EXPECT_EQ(*answer, (Json{{"error",
                              "Your autostart entry tool.desktop is no longer a plain file, so "
                              "Trovik leaves it alone."},
                             {"ok", false}}))
        << c.what;
    const fs::file_status left = fs::symlink_status(user("tool.desktop"));
    EXPECT_NE(left.type(), fs::file_type::regular) << c.what;
    // Nothing was written beside it either.
    EXPECT_EQ(std::distance(fs::directory_iterator(user()), fs::directory_iterator()), 1) << c.what;
    EXPECT_EQ(read_file(tmp_ / "private" / "notes.txt"), secret) << c.what;
    EXPECT_FALSE(state_.changes->snapshot().back().undone) << c.what;
  }
}

TEST_F(Autostart, RefusalsWriteNothing) {
  write_file(sys(1, "tool.desktop"), entry("Name=Tool\nExec=tool\n"));
  struct Case {
    const char* root;
    const char* sub;
    const char* name;
  };
  const Case unknown[] = {{"XDG:", "autostart", "../tool.desktop"},
                          {"XDG:", "autostart", "tool"},
                          {"XDG:", "autostart", ""},
                          {"XDG:", "autostart", ".desktop"},
                          {"XDG:", "autostart", "a/tool.desktop"},
                          {"XDG:", "autostart", "tool.desktop\n"},
                          {"XDG:", "autostart", "\xff.desktop"},
                          {"XDG:", "Run", "tool.desktop"},
                          {"xdg:", "autostart", "tool.desktop"}};
  for (const Case& c : unknown) {
    auto answer = toggle_startup(state_, c.root, c.sub, c.name, false);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error(), "Unknown startup item.") << c.name;
  }
  auto missing = toggle("missing.desktop", false);
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing,
            Json::parse(R"({"error":"That startup item isn't there any more.","ok":false})"));
  EXPECT_FALSE(fs::exists(user("missing.desktop")));
  EXPECT_TRUE(state_.changes->snapshot().empty());

  // The user's autostart folder is a link: nothing is written where it leads.
  const fs::path folder = tmp_ / "user" / "autostart";
  fs::remove_all(folder);
  fs::create_directories(tmp_ / "elsewhere");
  fs::create_directory_symlink(tmp_ / "elsewhere", folder);
  auto linked = toggle("tool.desktop", false);
  ASSERT_TRUE(linked);
  EXPECT_EQ((*linked)["error"],
            "Your autostart folder " + utf8(folder) + " is a link, so Trovik leaves it alone.");
  EXPECT_TRUE(fs::is_empty(tmp_ / "elsewhere"));
  EXPECT_FALSE(platform::set_autostart_entry(fs::path("/opt/trovik")));
  EXPECT_TRUE(fs::is_empty(tmp_ / "elsewhere"));

  // One other users can write into.
  fs::remove(folder);
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::all);
  auto shared = toggle("tool.desktop", false);
  ASSERT_TRUE(shared);
  EXPECT_EQ((*shared)["error"], "Your autostart folder " + utf8(folder) +
                                    " can be changed by other users, so Trovik leaves it alone.");
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_TRUE(state_.changes->snapshot().empty());
}

// A folder that can't be made or opened is said in words: which folder, and
// what stands in its way.
TEST_F(Autostart, AFolderThatCantBeMadeSaysWhy) {
  write_file(sys(1, "tool.desktop"), entry("Name=Tool\nExec=tool\n"));
  write_file(tmp_ / "home-file", "not a folder");
  struct Case {
    const char* what;
    std::optional<std::string> config;  // XDG_CONFIG_HOME
    std::string home;
    std::string error;
  };
  const std::string made = utf8(tmp_ / "home-file" / ".config" / "autostart");
  const std::string plain = utf8(tmp_ / "plain" / "autostart");
  write_file(tmp_ / "plain" / "autostart", "a file");
  const Case cases[] = {
      {"the home is a file", std::nullopt, utf8(tmp_ / "home-file"),
       "Your autostart folder " + made + " can't be made because " + utf8(tmp_ / "home-file") +
           " is not a folder."},
      {"the folder is a file", utf8(tmp_ / "plain"), utf8(tmp_.path()),
       "Your autostart folder " + plain + " can't be opened because " + plain +
           " is not a folder."},
  };
  for (const Case& c : cases) {
    ScopedEnv config("XDG_CONFIG_HOME", c.config);
    ScopedEnv home("HOME", c.home);
    auto answer = toggle("tool.desktop", false);
    ASSERT_TRUE(answer) << c.what << ": " << answer.error();
    EXPECT_EQ(*answer, (Json{{"error", c.error}, {"ok", false}})) << c.what;
    auto own = platform::set_autostart_entry(fs::path("/opt/trovik"));
    ASSERT_FALSE(own) << c.what;
    EXPECT_EQ(own.error(), c.error) << c.what;
  }
  EXPECT_TRUE(state_.changes->snapshot().empty());
}

// With "/" for a home, an ordinary user may make no folder there.
TEST_F(Autostart, ARootHomeSaysTheUserMayNotMakeTheFolder) {
  TROVIK_SKIP_UNLESS_AS_USER({});
  write_file(sys(1, "tool.desktop"), entry("Name=Tool\nExec=tool\n"));
  ::chmod(tmp_.path().c_str(), 0755);
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv home("HOME", "/");
  int status = test::run_as_user(test::victim_user(), [&] {
    auto r = platform::switch_autostart_entry("tool.desktop", false);
    if (r) return 1;
    const std::string said = r.error();
    return said.starts_with(
               "Your autostart folder /.config/autostart can't be made because "
               "you may not make folders in /") &&
                   said.ends_with(".")
               ? 0
               : 2;
  });
  EXPECT_EQ(status, 0);
}

// A user entry that is a link is replaced by a file of its own: what the
// link leads to is read, never written.
TEST_F(Autostart, AnEntryThatIsALinkIsReplacedNotFollowed) {
  const std::string target_text = entry("Name=Tool\nExec=tool\n");
  write_file(tmp_ / "shared" / "tool.desktop", target_text);
  fs::create_directories(user());
  fs::create_symlink(tmp_ / "shared" / "tool.desktop", user("tool.desktop"));
  ASSERT_EQ(item("tool.desktop")["enabled"], true);
  ASSERT_TRUE(toggle("tool.desktop", false));
  EXPECT_EQ(read_file(tmp_ / "shared" / "tool.desktop"), target_text);
  EXPECT_FALSE(fs::is_symlink(user("tool.desktop")));
  EXPECT_EQ(read_file(user("tool.desktop")), entry("Name=Tool\nExec=tool\nHidden=true\n"));
  struct stat st {};
  ASSERT_EQ(::stat(user("tool.desktop").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Writers killed mid-write leave temporaries in the user's folder: those of
// the entry's own name and those of earlier versions go at the next write;
// another entry's fresh one, being written by a running writer, stays.
TEST_F(Autostart, TheLeftoversOfKilledWritesAreSwept) {
  const std::string dead = "4294967295";  // no process has the highest id
  const std::string running = std::to_string(::getpid());
  const std::vector<std::string> left = {".tool.desktop." + dead + "-0.tmp",
                                         ".trovik-autostart." + dead + "-3.tmp"};
  const std::vector<std::string> kept = {".other.desktop." + running + "-0.tmp", "tool.desktop"};
  write_file(user("tool.desktop"), entry("Name=Tool\nExec=tool\n"));
  for (const auto& name : left) write_file(user(name), "half");
  write_file(user(kept[0]), "half");
  ASSERT_TRUE(toggle("tool.desktop", false));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(user())) names.push_back(utf8(e.path().filename()));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, kept);
}

// The program's own entry: listed like any other, and switched off in the
// Startup view it stays off when start-up writes it again; turning the
// setting on writes it on.
TEST_F(Autostart, TheProgramsOwnEntryKeepsTheUsersSwitch) {
  const std::string exe = "/opt/Trovik App/trovik";
  ASSERT_TRUE(store::set_start_login(exe, true));
  Json own = item("trovik.desktop");
  ASSERT_TRUE(own.is_object());
  EXPECT_EQ(own["name"], "Trovik");
  EXPECT_EQ(own["exe"], "trovik");
  EXPECT_EQ(own["enabled"], true);

  ASSERT_TRUE(toggle("trovik.desktop", false));
  ASSERT_TRUE(store::set_start_login(exe, false));  // start-up
  EXPECT_EQ(item("trovik.desktop")["enabled"], false);
  EXPECT_NE(read_file(user("trovik.desktop")).find("Exec=\"/opt/Trovik App/trovik\" --minimized"),
            std::string::npos);
  ASSERT_TRUE(store::set_start_login(exe, true));  // the setting
  EXPECT_EQ(item("trovik.desktop")["enabled"], true);
  EXPECT_EQ(read_file(user("trovik.desktop")), platform::autostart_entry_text(exe));
  ASSERT_TRUE(store::set_start_login(std::nullopt, true));
  EXPECT_TRUE(item("trovik.desktop").is_null());
}

// An autostart folder that belongs to another user, or that others may
// write into, is refused for an ordinary user too: what the other user put
// there is not trusted, and nothing is written into it.
TEST_F(Autostart, AnotherUsersFolderIsRefused) {
  TROVIK_SKIP_UNLESS_AS_USER({});
  const test::TestUser victim = test::victim_user();
  const test::TestUser attacker = test::attacker_user();
  const fs::path folder = tmp_ / "user" / "autostart";
  fs::create_directories(folder);
  write_file(sys(1, "tool.desktop"), entry("Name=Tool\nExec=tool\n"));
  ::chmod(tmp_.path().c_str(), 0755);
  test::give_to(tmp_ / "user", victim);
  test::give_to(folder, attacker);
  test::give_to(tmp_ / "sys1", attacker);
  int status = test::run_as_user(victim, [&] {
    auto r = platform::switch_autostart_entry("tool.desktop", false);
    if (r) return 1;
    if (r.error() != "Your autostart folder " + utf8(folder) +
                         " belongs to another user, so Trovik leaves it alone.") {
      return 2;
    }
    return fs::is_empty(folder) ? 0 : 3;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace trovik::commands

#endif
