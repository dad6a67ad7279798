/*
 * Checks the commands that list sign-in items and switch them on or off. The list tests feed
 * canned script output to startup(), then compare both its answer and the list it leaves in the
 * cache held by AppState. The switching tests seed that cache, call a switch, and read the effects
 * back from the registry, the change log, the cached flags and the files on disk. Machine-wide
 * switches pass through a replaceable admin launcher, which is set outside the fixture and so has
 * to be reset after each test.
 */
#include "commands/startup_items.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "admin/admin.h"
#include "app_state.h"
#include "base/hex.h"
#include "common/test_support.h"
#include "core/log.h"
#include "platform/clock.h"
#include "platform/elevate.h"
#include "platform/paths.h"
#include "store/app_registry.h"
#include "store/store_test_support.h"
#include "winps/fake_tools.h"

namespace trovik::commands {
namespace {

namespace fs = std::filesystem;

using test::FakeTools;
using test::read_file;
using Bytes = std::vector<uint8_t>;

std::string fixture_text(const std::string& name) {
  return read_file(test::fixture("startup_items/" + name));
}

Json fixture_json(const std::string& name) { return Json::parse(fixture_text(name)); }

// Sets just the three fields the join with startup items is tested on; the rest of the group keeps
// its defaults.
logic::AppGroup app(std::string key, uint64_t mem, float cpu) {
  logic::AppGroup g;
  g.key = std::move(key);
  g.mem = mem;
  g.cpu = cpu;
  return g;
}

// ---- the startup list ------------------------------------------------------------

class StartupList : public ::testing::Test {
 protected:
  // Gives each of the three scripts a good answer. A test that wants one to fail calls this first
  // and then answers that script again, so the order of the two calls matters.
  void answer_all() {
    for (const char* name : {"startup", "services", "tasks"}) {
      tools_.answer_script(name, fixture_text(std::string(name) + ".json"));
    }
  }

  // Declared before state_, so the fake tools are in place when the state is built and still there
  // while it is destroyed.
  FakeTools tools_;
  AppState state_;
};

// Of the four groups, "notes2" must match no item, and "helper:proj" and "helper" compete for the
// same one. The expected 2048 comes from "helper:proj", which stands earlier in the list; the 7 of
// plain "helper" must not appear.
TEST_F(StartupList, JoinsTheItemsWithRunningApps) {
  answer_all();
  state_.monitor->lock()->groups = {app("notes2", 1, 1), app("tool", 104'857'600, 1.5f),
                                    app("helper:proj", 2048, NAN), app("helper", 7, 7)};
  auto answer = startup(state_, platform::StartupSource::script);
  ASSERT_TRUE(answer) << answer.error();

  Json expected = fixture_json("startup.json");
  // Capital letters and ".exe" do not matter; a key is read up to its ":".
  expected[0]["runningMem"] = 104'857'600;
  // 1.5 is exact in both float and double, so the value given as 1.5f compares equal after it is
  // widened.
  expected[0]["runningCpu"] = 1.5;
  expected[1]["runningMem"] = 2048;
  // JSON has no NaN, so a CPU figure that isn't known yet is expected as a null under its key, not
  // as a missing key.
  expected[1]["runningCpu"] = nullptr;
  EXPECT_EQ((*answer)["items"], expected);
  EXPECT_EQ((*answer)["services"], fixture_json("services.json"));
  EXPECT_EQ((*answer)["tasks"], fixture_json("tasks.json"));
  // With the three keys checked above, a size of 3 proves the answer carries nothing else.
  EXPECT_EQ(answer->size(), 3u);

  // The cache holds the list as the script gave it.
  EXPECT_EQ(state_.startup_items->snapshot(), fixture_json("startup.json"));

  // The three scripts ran, each once, each from its own file.
  auto runs = tools_.runs("powershell");
  // The count is checked apart from the names because the set below would hide a script that ran
  // twice.
  ASSERT_EQ(runs.size(), 3u);
  std::set<std::string> files;
  for (const auto& run : runs)
    files.insert(platform::path_to_utf8(fs::path(run.back()).filename()));
  EXPECT_EQ(files, (std::set<std::string>{winps::script_file_name(winps::script("startup")),
                                          winps::script_file_name(winps::script("services")),
                                          winps::script_file_name(winps::script("tasks"))}));
}

// Services and tasks are optional parts: when either fails, its key becomes null while the items
// and the cache are filled as usual.
TEST_F(StartupList, FailedServicesOrTasksAreNull) {
  answer_all();
  // Fails by exit code 1; the third argument is the error text that shows up in the log line
  // checked below.
  tools_.answer_script("services", "", "Get-CimInstance : Access denied", 1);
  // Fails without an error code: the output simply isn't JSON, and that has to count as a failure
  // too.
  tools_.answer_script("tasks", "Get-ScheduledTask is not recognised\n");
  auto answer = startup(state_, platform::StartupSource::script);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["services"], nullptr);
  EXPECT_EQ((*answer)["tasks"], nullptr);
  EXPECT_EQ((*answer)["items"], fixture_json("startup.json"));
  EXPECT_EQ(state_.startup_items->snapshot(), fixture_json("startup.json"));
  EXPECT_NE(tools_.log().find("script failed (services): Get-CimInstance : Access denied"),
            std::string::npos);
}

// The startup list is the required part, so its failure is the command's failure, with the
// script's error text as the message. The cache is seeded with a marker first, to show that a
// failed run doesn't overwrite the last good list.
TEST_F(StartupList, FailedStartupScriptFailsTheCommandAndKeepsTheCache) {
  answer_all();
  tools_.answer_script("startup", "", "Get-Item : boom", 1);
  *state_.startup_items->lock() = Json::parse(R"([{"name":"kept"}])");
  auto answer = startup(state_, platform::StartupSource::script);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Get-Item : boom");
  EXPECT_EQ(state_.startup_items->snapshot(), Json::parse(R"([{"name":"kept"}])"));

  // Without PowerShell at all.
  tools_.without_powershell();
  answer = startup(state_, platform::StartupSource::script);
  ASSERT_FALSE(answer);
#ifdef _WIN32
  EXPECT_TRUE(answer.error().starts_with("Couldn't start PowerShell: ")) << answer.error();
#else
  EXPECT_EQ(answer.error(), "This isn't available on this system: Windows PowerShell provides it.");
#endif
}

TEST_F(StartupList, ItemsThatAreNotObjectsOrNameNoProgramAreLeftAlone) {
  answer_all();
  tools_.answer_script("startup", R"([3,{"exe":5},{"exe":""},{"exe":".exe"}])");
  // These keys are bait. Group "5" would match if the number 5 were turned into text, and group ""
  // would match if an empty name were looked up. ".exe" does reach group "": it isn't empty when
  // tested, and becomes empty once its suffix is dropped.
  state_.monitor->lock()->groups = {app("", 1, 1), app("5", 1, 1)};
  auto answer = startup(state_, platform::StartupSource::script);
  ASSERT_TRUE(answer) << answer.error();
  // Only a program name that is text and not empty is looked up.
  EXPECT_EQ(
      (*answer)["items"],
      Json::parse(R"([3,{"exe":5},{"exe":""},{"exe":".exe","runningCpu":1.0,"runningMem":1}])"));
}

// ---- switching items ----------------------------------------------------------

constexpr const char* kRunKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// Any status other than 0 gives nullopt, so an absent value and an unreadable one look alike here.
// A wrong value type is reported as a test failure, but the bytes are still returned.
std::optional<Bytes> approved(platform::RegRoot root, const std::string& name) {
  uint32_t type = 0;
  Bytes data;
  if (platform::reg_get_raw(root, kRunKey, name, type, data) != 0) return std::nullopt;
  EXPECT_EQ(type, store::kRegBinary);
  return data;
}

// Reads bytes 4 to 11 as a little-endian number: 0x34 then 0x12 followed by zeros gives 0x1234.
// The value must hold at least 12 bytes, so callers check its size first.
uint64_t filetime_of(const Bytes& value) {
  uint64_t t = 0;
  // The cast has to come before the shift: a byte would otherwise be promoted to int, which is too
  // narrow for shifts of 32 and more.
  for (size_t i = 0; i < 8; ++i) t |= static_cast<uint64_t>(value[4 + i]) << (8 * i);
  return t;
}

// A data folder, an open log and, on Linux, a machine hive of the test's own;
// on Windows the registry is the real one, so the test's values are removed.
class Switching : public ::testing::Test {
 protected:
  void SetUp() override {
    core::open_log();
    *state_.startup_items->lock() = Json::parse(R"([
      {"name":"Tool Deluxe","root":"HKCU:","sub":"Run","valueName":"TrovikTest Tool","enabled":true},
      {"name":"Tool again","root":"HKCU:","sub":"Run","valueName":"TrovikTest Tool","enabled":true},
      {"name":"Tool 32","root":"HKCU:","sub":"Run32","valueName":"TrovikTest Tool","enabled":true},
      {"name":"Machine Tool","root":"HKLM:","sub":"Run","valueName":"TrovikTest Machine","enabled":true},
      "not an item"])");
  }
  // Runs while the fixture's members still exist, so the log is closed before its data folder
  // goes. The launcher is reset because the tests install lambdas that refer to their own local
  // variables. Deletion results are ignored, since a test usually writes few of these values or
  // none.
  void TearDown() override {
    admin::set_admin_launcher(nullptr);
    for (const char* name : {"TrovikTest Tool", "TrovikTest Other", "TrovikTest Machine"}) {
      (void)platform::reg_delete_value(platform::RegRoot::CurrentUser, kRunKey, name);
      (void)platform::reg_delete_value(platform::RegRoot::LocalMachine, kRunKey, name);
    }
    core::close_log();
  }
  std::vector<store::Change> changes() { return state_.changes->snapshot(); }
  // Gives the flags in cache order and skips the element that is plain text, so the five seeded
  // elements yield four flags: Tool Deluxe, Tool again, Tool 32, Machine Tool.
  std::vector<bool> cached_enabled() {
    std::vector<bool> out;
    for (const Json& item : state_.startup_items->snapshot()) {
      if (item.is_object()) out.push_back(item["enabled"].get<bool>());
    }
    return out;
  }

  // Comes before state_ so that the sandbox is set up before the state is built and outlives it.
  test::RegistrySandbox sandbox_;
  AppState state_;
};

TEST_F(Switching, OffWritesTheTimeAndOnWritesZeros) {
  // The clock is read on both sides of the call, and the stored time must lie between the two
  // readings, ends included.
  uint64_t before = platform::system_time_filetime();
  auto off = toggle_startup(state_, "HKCU:", "Run", "TrovikTest Tool", false);
  uint64_t after = platform::system_time_filetime();
  ASSERT_TRUE(off) << off.error();
  EXPECT_EQ(*off, Json::parse(R"({"ok":true})"));
  auto value = approved(platform::RegRoot::CurrentUser, "TrovikTest Tool");
  ASSERT_TRUE(value);
  // Must stop the test on failure: the lines below read up to byte 11.
  ASSERT_EQ(value->size(), 12u);
  EXPECT_EQ(Bytes(value->begin(), value->begin() + 4), (Bytes{3, 0, 0, 0}));
  EXPECT_GE(filetime_of(*value), before);
  EXPECT_LE(filetime_of(*value), after);
  // Every cached element at that place follows; others do not.
  EXPECT_EQ(cached_enabled(), (std::vector<bool>{false, false, true, true}));

  auto on = toggle_startup(state_, "HKCU:", "Run", "TrovikTest Tool", true);
  ASSERT_TRUE(on) << on.error();
  EXPECT_EQ(approved(platform::RegRoot::CurrentUser, "TrovikTest Tool"),
            (Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(cached_enabled(), (std::vector<bool>{true, true, true, true}));

  auto log = changes();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].kind, "startup");
  EXPECT_EQ(log[0].title, "Turned off Tool Deluxe at sign-in");
  // The title uses the cached display name, of the first of the two elements sharing this place,
  // while the undo record keeps the registry value name. Its "enable" is the state to go back to,
  // so switching off records true.
  EXPECT_EQ(log[0].undo,
            Json::parse(R"({"enable":true,"name":"TrovikTest Tool","root":"HKCU:","sub":"Run"})"));
  EXPECT_EQ(log[1].title, "Turned on Tool Deluxe at sign-in");
  EXPECT_EQ(log[1].undo["enable"], false);
  EXPECT_NE(read_file(core::log_file_path()).find(" INFO Turned off Tool Deluxe at sign-in"),
            std::string::npos);
  // The change is on disk as soon as the switch returns; nothing here asks for a save.
  EXPECT_NE(
      read_file(sandbox_.folder.data() / "data.json").find("Turned on Tool Deluxe at sign-in"),
      std::string::npos);

  // Replaying the undo of turning it off turns it back on.
  (void)toggle_startup(state_, "HKCU:", "Run", "TrovikTest Tool", false);
  Json undo = changes().back().undo;
  ASSERT_TRUE(toggle_startup(state_, undo["root"].get<std::string>(),
                             undo["sub"].get<std::string>(), undo["name"].get<std::string>(),
                             undo["enable"].get<bool>()));
  EXPECT_EQ(approved(platform::RegRoot::CurrentUser, "TrovikTest Tool")->front(), 2);
}

// The cache only supplies a nicer title. With a null cache, or with a cached name that isn't text
// such as 7, the switch still works and the title falls back to the value name.
TEST_F(Switching, AnItemMissingFromTheCacheIsTitledWithItsValueName) {
  *state_.startup_items->lock() = nullptr;
  ASSERT_TRUE(toggle_startup(state_, "HKCU:", "Run", "TrovikTest Other", false));
  EXPECT_EQ(changes().back().title, "Turned off TrovikTest Other at sign-in");
  EXPECT_EQ(state_.startup_items->snapshot(), nullptr);

  *state_.startup_items->lock() =
      Json::parse(R"([{"name":7,"root":"HKCU:","sub":"Run","valueName":"TrovikTest Other"}])");
  ASSERT_TRUE(toggle_startup(state_, "HKCU:", "Run", "TrovikTest Other", true));
  EXPECT_EQ(changes().back().title, "Turned on TrovikTest Other at sign-in");
}

// Location names are matched whole and by case, and the check comes first in both the direct and
// the admin switch. The counting launcher shows that no prompt was raised for a request that was
// bound to fail.
TEST_F(Switching, UnknownLocationsFailBeforeAnyWriteOrPrompt) {
  int prompts = 0;
  admin::set_admin_launcher(
      [&](const fs::path&, std::string_view, const admin::HelperEnv&) -> Result<uint32_t> {
        ++prompts;
        return 0u;
      });
  struct Case {
    const char* root;
    const char* sub;
    const char* name;
  };
  // Each row spoils one part of a good request: the root's case, the key name, the key name's
  // case, the root's colon, and the value name.
  const Case cases[] = {{"hkcu:", "Run", "TrovikTest Tool"},
                        {"HKCU:", "RunOnce", "TrovikTest Tool"},
                        {"HKCU:", "run", "TrovikTest Tool"},
                        {"HKCU", "Run", "TrovikTest Tool"},
                        {"HKCU:", "Run", ""}};
  for (const auto& c : cases) {
    // Both switches have the same signature, so one loop can call them through a pointer.
    for (auto* body : {&toggle_startup, &toggle_startup_admin}) {
      auto answer = (*body)(state_, c.root, c.sub, c.name, false);
      ASSERT_FALSE(answer) << c.root << " " << c.sub << " " << c.name;
      EXPECT_EQ(answer.error(), "Unknown startup item.");
    }
  }
  EXPECT_EQ(prompts, 0);
  EXPECT_FALSE(approved(platform::RegRoot::CurrentUser, "TrovikTest Tool"));
  EXPECT_TRUE(changes().empty());
}

#ifndef _WIN32
// Being refused access is an answer with "ok" false, not an error of the command; the page can
// tell from "needs_admin" that the helper is needed. The 0 at the end of the expected text is the
// size of the change log.
TEST_F(Switching, DeniedAccessNeedsAdmin) {
  test::ReadOnlyDir locked(sandbox_.machine.path());
  std::string outcome = test::run_unprivileged([this] {
    auto answer = toggle_startup(state_, "HKLM:", "Run", "TrovikTest Machine", false);
    if (!answer) return answer.error();
    return answer->dump() + " " + std::to_string(state_.changes->lock()->size());
  });
  EXPECT_EQ(outcome, R"({"error":"needs_admin","ok":false} 0)");
  EXPECT_EQ(cached_enabled(), (std::vector<bool>{true, true, true, true}));
}

// A hive file that can't be parsed also yields an "ok" false answer, this time with the registry's
// own text, and neither the change log nor the cache moves.
TEST_F(Switching, OtherRegistryErrorsAnswerTheRegistrysText) {
  const fs::path hive = sandbox_.folder.root() / "trovik-registry" / "hkcu.json";
  test::write_file(hive, "not a hive");
  auto answer = toggle_startup(state_, "HKCU:", "Run", "TrovikTest Tool", false);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["ok"], false);
  EXPECT_EQ((*answer)["error"], "Trovik's registry file " + platform::path_to_utf8(hive) +
                                    " is damaged, so Trovik left it as it is.");
  EXPECT_TRUE(changes().empty());
  EXPECT_EQ(cached_enabled(), (std::vector<bool>{true, true, true, true}));
}
#endif

TEST_F(Switching, MachineItemsThroughTheHelper) {
  std::string params;
  admin::set_admin_launcher(
      [&](const fs::path& exe, std::string_view p, const admin::HelperEnv&) -> Result<uint32_t> {
        params = p;
        // Plays the helper inside the test process: the program path becomes argument 0, the
        // parameter text is split as a command line would be, and the real admin code runs. 255
        // stands for a run that gave no exit code.
        std::vector<std::string> args{platform::path_to_utf8(exe)};
        for (auto& a : platform::split_params(p)) args.push_back(a);
        return admin::run_admin_mode(args, admin::real_admin_ops()).value_or(255);
      });
  auto answer = toggle_startup_admin(state_, "HKLM:", "Run", "TrovikTest Machine", false);
  ASSERT_TRUE(answer) << answer.error();
  if ((*answer)["ok"] == false) GTEST_SKIP() << "the machine's values need administrator rights";
  // Every argument after the switch is hex of its text, so a value name with a space stays one
  // parameter. "Run" becomes 52756e, and the final 30 is the character "0", for off.
  EXPECT_EQ(params,
            "--admin-startup 484b4c4d3a 52756e " + hex_encode("TrovikTest Machine") + " 30");
  auto value = approved(platform::RegRoot::LocalMachine, "TrovikTest Machine");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->size(), 12u);
  EXPECT_EQ(value->front(), 3);
  EXPECT_FALSE(approved(platform::RegRoot::CurrentUser, "TrovikTest Machine"));
  EXPECT_EQ(changes().back().title, "Turned off Machine Tool at sign-in");
  EXPECT_EQ(cached_enabled(), (std::vector<bool>{true, true, true, false}));
}

// Whatever goes wrong with the helper, the command itself succeeds with an "ok" false answer, and
// no change is logged or cached. An exit code is quoted in the message; a launch error is passed
// on as its own text.
TEST_F(Switching, HelperFailuresChangeNothing) {
  struct Case {
    Result<uint32_t> helper;
    Json answer;
    bool logged;
  };
  // The row that logs has to stay last. The log file is read whole on each pass and isn't emptied
  // between rows, so its line would also be found for any row after it.
  const Case cases[] = {
      {90u, Json::parse(R"({"error":"The change didn't apply (code 90).","ok":false})"), false},
      {1u, Json::parse(R"({"error":"The change didn't apply (code 1).","ok":false})"), false},
      {platform::elevation_cancelled(), Json::parse(R"({"error":"cancelled","ok":false})"), false},
      {err("Windows didn't start the admin helper."),
       Json::parse(R"({"error":"Windows didn't start the admin helper.","ok":false})"), true},
  };
  for (const auto& c : cases) {
    std::string params;
    admin::set_admin_launcher(
        [&](const fs::path&, std::string_view p, const admin::HelperEnv&) -> Result<uint32_t> {
          params = p;
          return c.helper;
        });
    auto answer = toggle_startup_admin(state_, "HKLM:", "Run", "Tool", false);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, c.answer);
    EXPECT_EQ(params, "--admin-startup 484b4c4d3a 52756e 546f6f6c 30");
    bool logged = read_file(core::log_file_path()).find("admin helper: ") != std::string::npos;
    EXPECT_EQ(logged, c.logged) << c.answer;
  }
  EXPECT_TRUE(changes().empty());
  // A cancelled prompt is the user's choice, so it leaves no trace in the log.
  EXPECT_EQ(read_file(core::log_file_path()).find("cancelled"), std::string::npos);
  EXPECT_EQ(cached_enabled(), (std::vector<bool>{true, true, true, true}));
}

// Calls the registry write directly, without cache or change log. The first argument picks the
// root: false for the current user, true for the machine.
TEST(SetStartupApproved, WritesUnderTheChosenRoot) {
  test::SharedRegistryLock lock;
  test::DataFolder folder;
#ifndef _WIN32
  test::TempDir machine;
  // Declared after the temporary folder, so the variable is restored before the folder it points
  // into is removed.
  test::ScopedEnv hive("TROVIK_HKLM_DIR", platform::path_to_utf8(machine.path() / "registry"));
#endif
  EXPECT_TRUE(set_startup_approved(false, "Run", "TrovikTest Other", true));
  EXPECT_EQ(approved(platform::RegRoot::CurrentUser, "TrovikTest Other"),
            (Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  auto machine_wide = set_startup_approved(true, "Run", "TrovikTest Other", false);
  // Whether this write succeeds depends on the rights of the user running the test, so both
  // outcomes are accepted, but a refusal has to carry the needs_admin code.
  if (machine_wide) {
    EXPECT_EQ(approved(platform::RegRoot::LocalMachine, "TrovikTest Other")->front(), 3);
  } else {
    EXPECT_EQ(machine_wide.error_code(), ErrorCode::needs_admin);
  }
  (void)platform::reg_delete_value(platform::RegRoot::CurrentUser, kRunKey, "TrovikTest Other");
  (void)platform::reg_delete_value(platform::RegRoot::LocalMachine, kRunKey, "TrovikTest Other");
}

}  // namespace
}  // namespace trovik::commands
