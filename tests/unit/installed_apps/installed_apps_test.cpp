/*
 * Tests reading the list of installed apps and opening an app's uninstaller, with PowerShell
 * replaced by fake tools that give prepared output and record each run. A test first stages the
 * output for a named script, then calls the command, and then compares the answer with the
 * recorded runs, the recorded environment and the change list in the app state. The staging has to
 * come first, because the command reads its answer during the call. The check on registry ids is
 * also tested by itself, as a plain function.
 */
#include "commands/installed_apps.h"

#include <gtest/gtest.h>

#include "app_state.h"
#include "common/test_support.h"
#include "store/state.h"
#include "winps/fake_tools.h"

namespace trovik::commands {
namespace {

namespace fs = std::filesystem;

using test::FakeTools;
using namespace std::string_literals;

// The mixed case of the last part matters: ids are matched without regard to case, but must reach
// the script with their case intact.
constexpr const char* kKey =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{AB12-Cd34}";

// GoogleTest builds a new fixture for each test, so run counts and recorded changes don't carry
// over from one test to the next.
class InstalledApps : public ::testing::Test {
 protected:
  std::vector<store::Change> changes() const { return state_.changes->snapshot(); }
  // Counts PowerShell runs of whichever script, so zero means that nothing was started.
  size_t script_runs() const { return tools_.runs("powershell").size(); }

  FakeTools tools_;
  AppState state_;
};

TEST_F(InstalledApps, ListIsTheScriptsAnswerAsItIs) {
  // In these raw strings the doubled backslashes are JSON escapes; parsing leaves single ones in
  // the id.
  const char* list =
      R"([{"canUninstall":true,"id":"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\)"
      R"(CurrentVersion\\Uninstall\\Notes","installed":"20250314","location":"","name":"Notes",)"
      R"("publisher":"Acme","size":1048576,"version":"1.2"}])";
  tools_.answer_script("apps", std::string(list) + "\n");
  auto answer = installed_apps();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, Json::parse(list));
  ASSERT_EQ(script_runs(), 1u);
  // Listing hands the script no value, unlike uninstalling, where the id shows up here.
  EXPECT_EQ(tools_.recorded_env("powershell"), "");

  // Windows PowerShell's wrapping of a list is undone.
  tools_.answer_script("apps", R"({"Count":1,"value":[{"name":"A"}]})");
  answer = installed_apps();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, Json::parse(R"([{"name":"A"}])"));
}

TEST_F(InstalledApps, ListFailsWithTheRunnersText) {
  // The exit code of 1 makes the run fail, and the error text becomes the answer's error with
  // nothing added.
  tools_.answer_script("apps", "", "Get-ChildItem : boom", 1);
  auto answer = installed_apps();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Get-ChildItem : boom");
}

TEST(UninstallKey, AcceptsOnlyUninstallKeysOfTheTwoRoots) {
  struct Case {
    // A std::string rather than a char pointer, so that the id with a NUL inside keeps its full
    // length.
    std::string id;
    bool accepted;
  };
  // Root and path match in any case, and wildcard characters in the key's own name are allowed. A
  // path part that is exactly "." or ".." is refused, while "...x.." is an ordinary name and
  // passes.
  const Case cases[] = {
      {kKey, true},
      {"hkey_current_user\\software\\microsoft\\windows\\currentversion\\uninstall\\x", true},
      {"HKEY_CURRENT_USER\\Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
       "[a]*",
       true},
      {"HKEY_CLASSES_ROOT\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\x", false},
      {"HKEY_USERS\\S-1-5-18\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\x", false},
      {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\x", false},
      {"HKLM:\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\x", false},
      {"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentVersion\\Uninstall\\x", false},
      // The folder itself needs a key below it.
      {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", false},
      {"", false},
      // Steps that could lead out of the Uninstall folder.
      {"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\..\\..\\Run",
       false},
      {"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\x\\.", false},
      {"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\...x..", true},
      // Cut short at the NUL, the key would be HKEY_CURRENT_USER\Software\A.
      {"HKEY_CURRENT_USER\\Software\\A\0\\CurrentVersion\\Uninstall\\x"s, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_uninstall_key(c.id), c.accepted) << c.id;
}

TEST_F(InstalledApps, UnknownIdStartsNothing) {
  // A success is staged on purpose: if an id slipped through, the call would succeed and the test
  // would notice.
  tools_.answer_script("uninstall", R"({"ok":true})");
  for (const char* id : {"HKEY_CLASSES_ROOT\\Software\\CurrentVersion\\Uninstall\\x",
                         "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"}) {
    auto answer = uninstall_app(state_, id, "Notes");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Unknown app.");
  }
  EXPECT_EQ(script_runs(), 0u);
  EXPECT_EQ(tools_.recorded_env("powershell"), "");
  EXPECT_TRUE(changes().empty());
}

TEST_F(InstalledApps, IdReachesTheScriptUnchangedAndTheChangeIsRecorded) {
  tools_.answer_script("uninstall", "{\"ok\":true}\n");
  // The bytes are curly quotes in UTF-8. "Pro" can follow \x9C directly because P is not a hex
  // digit; a letter from A to F would be read as part of the escape.
  auto answer = uninstall_app(state_, kKey, "Notes \xE2\x80\x9CPro\xE2\x80\x9D");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, Json::parse(R"({"ok":true})"));
  EXPECT_EQ(tools_.recorded_env("powershell"), std::string(kKey) + "\n");
  // Stops the test here if there was no run, since the next check indexes the first one.
  ASSERT_EQ(script_runs(), 1u);
  // The script's path is the last argument; only its file name is compared, so the folder doesn't
  // matter.
  EXPECT_EQ(fs::path(tools_.runs("powershell")[0].back()).filename().string(),
            winps::script_file_name(winps::script("uninstall")));

  ASSERT_EQ(changes().size(), 1u);
  EXPECT_EQ(changes()[0].kind, "uninstall");
  EXPECT_EQ(changes()[0].title, "Opened the uninstaller for Notes \xE2\x80\x9CPro\xE2\x80\x9D");
  // An opened uninstaller can't be taken back, so the change carries no undo data.
  EXPECT_TRUE(changes()[0].undo.is_null());
  // The change is saved with the state.
  EXPECT_NE(test::read_file(store::state_file_path()).find("Opened the uninstaller for Notes"),
            std::string::npos);
}

TEST_F(InstalledApps, WithoutANameTheTitleSaysAnApp) {
  tools_.answer_script("uninstall", R"({"ok":true})");
  ASSERT_TRUE(uninstall_app(state_, kKey, std::nullopt));
  ASSERT_EQ(changes().size(), 1u);
  EXPECT_EQ(changes()[0].title, "Opened the uninstaller for an app");
}

TEST_F(InstalledApps, RefusalsAndFailuresRecordNothing) {
  struct Case {
    std::string out, err;
    int code;
    bool fails;
    std::string expected;  // the answer, or the failure text
  };
  // Only a boolean true in "ok" counts as success. The string "true" and a bare list still come
  // back as answers, but leave no change behind; only the nonzero exit code turns into an error.
  const Case cases[] = {
      {R"({"error":"This app has no uninstaller registered. Remove it from Settings > Apps.",)"
       R"("ok":false})",
       "", 0, false,
       R"({"error":"This app has no uninstaller registered. Remove it from Settings > Apps.",)"
       R"("ok":false})"},
      {R"({"ok":"true"})", "", 0, false, R"({"ok":"true"})"},
      {"[]", "", 0, false, "[]"},
      {"", "Access denied", 1, true, "Access denied"},
  };
  for (const Case& c : cases) {
    tools_.answer_script("uninstall", c.out, c.err, c.code);
    auto answer = uninstall_app(state_, kKey, "Notes");
    if (c.fails) {
      ASSERT_FALSE(answer) << c.out;
      EXPECT_EQ(answer.error(), c.expected);
    } else {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(*answer, Json::parse(c.expected));
    }
  }
  // One state serves all the cases, so this single check after the loop covers every one of them.
  EXPECT_TRUE(changes().empty());
}

}  // namespace
}  // namespace trovik::commands
