// The cleanup commands over a planted environment: every base folder lies in
// a temporary folder, and the Recycle Bin is never picked (the real one would
// be emptied).
#include <gtest/gtest.h>

#include "admin/admin.h"
#include "app_state.h"
#include "commands/cleanup.h"
#include "common/test_support.h"
#include "core/log.h"
#include "launch_steps.h"
#include "platform/path_text.h"
#include "platform/paths.h"
#include "storage_fixtures.h"

namespace trovik::storage {
namespace {

using namespace std::chrono_literals;
using test::old_file;
using test::read_file;
using test::ScopedEnv;
using test::text;
using test::write_file;
namespace fs = std::filesystem;

#ifndef _WIN32
// The words of a parameter text split at blanks, after argument 0.
std::vector<std::string> helper_args(std::string_view params) {
  // Argument 0 is the program's own name, so "--admin-cleanup windows_temp" becomes {"trovik",
  // "--admin-cleanup", "windows_temp"}.
  std::vector<std::string> args = {"trovik"};
  // The test is <= because the last word ends at the end of the text, not at a blank. After it,
  // start is size + 1 and the loop stops.
  for (size_t start = 0; start <= params.size();) {
    size_t blank = params.find(' ', start);
    if (blank == std::string_view::npos) blank = params.size();
    args.emplace_back(params.substr(start, blank - start));
    start = blank + 1;
  }
  return args;
}
#endif

// Member order matters here. The folders come first because the ScopedEnv members build their
// values from dir_, and state_ comes last so that it is built with the whole planted environment
// in place and destroyed before that environment is undone.
class CleanupCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    core::open_log();
    local_ = folder_.root();
    const fs::path chrome = platform::kWindowsPaths
                                ? local_ / "Google" / "Chrome" / "User Data" / "Default"
                                : dir_ / "config" / "google-chrome" / "Default";
    // On Windows the caches lie inside the profile folder. On Linux the profile is in the config
    // tree and its caches are in the cache tree, so two paths are needed.
    const fs::path chrome_cache =
        platform::kWindowsPaths ? chrome : dir_ / "cache" / "google-chrome" / "Default";
    // The Preferences file is what makes a folder count as a browser profile; without it the
    // Chrome target would not be found.
    write_file(chrome / "Preferences", "{}");
    // The sizes differ from target to target (4000, 2048, 7 bytes), so a figure in an answer shows
    // which folder it came from.
    old_file(chrome_cache / "Cache" / "entry", std::string(4000, 'c'));
    old_file(local_ / "CrashDumps" / "app.dmp", std::string(2048, 'd'));
    old_file(dir_ / "win" / "Temp" / "setup.log", "planted");
  }
  void TearDown() override {
    // A test's launcher captures that test's local variables by reference, so it must not stay
    // installed once the test body has ended.
    admin::set_admin_launcher(nullptr);
    core::close_log();
  }

  // Replaces the monitor's whole process list under its lock. Each call therefore states
  // everything that runs, and running({}) means that nothing does.
  void running(std::vector<std::string> names) {
    auto m = state_.monitor->lock();
    m->proc_samples.clear();
    for (auto& name : names) {
      logic::ProcessSample p;
      p.name = std::move(name);
      m->proc_samples.push_back(std::move(p));
    }
  }

  std::vector<store::Change> changes() { return state_.changes->snapshot(); }

  test::DataFolder folder_;
  test::TempDir dir_;
  fs::path local_;
  ScopedEnv profile_{"USERPROFILE", text(dir_ / "home")};
  ScopedEnv home_{"HOME", text(dir_ / "home")};
  // No test creates "no-temp", so there is no user_temp target and the machine's real temporary
  // folder stays out of reach.
  ScopedEnv temp_{"TEMP", text(dir_ / "no-temp")};
  ScopedEnv tmpdir_{"TMPDIR", text(dir_ / "no-temp")};
  ScopedEnv cache_{"XDG_CACHE_HOME", text(dir_ / "cache")};
  ScopedEnv config_{"XDG_CONFIG_HOME", text(dir_ / "config")};
  ScopedEnv windows_{"SystemRoot", text(dir_ / "win")};
  ScopedEnv data_{"ProgramData", text(dir_ / "pd")};
  AppState state_;
};

TEST_F(CleanupCommands, ScanMeasuresAndNamesTheBusyTargets) {
  // "Chrome.EXE" has to match the target's "chrome.exe", so the case of a process name must not
  // matter.
  running({"bash", "Chrome.EXE"});
  Json answer = commands::cleanup_scan(state_);
  std::vector<std::string> ids;
  // The bin row depends on the machine the test runs on, so it is left out of the comparison. It
  // comes last in a scan, which keeps indexes 0 and 1 below stable.
  for (const Json& item : answer["items"]) {
    if (item["id"] != "recycle_bin") ids.push_back(item["id"].get<std::string>());
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"crash_dumps", "chrome", "windows_temp"}));
  EXPECT_EQ(answer["items"][0]["size"], 2048);
  EXPECT_EQ(answer["items"][0]["files"], 1);
  EXPECT_EQ(answer["items"][1]["size"], 4000);
  // A scan reports busy targets by id, while a run reports them by label ("Chrome cache" in the
  // next fixture test).
  EXPECT_EQ(answer["busy"], Json::array({"chrome"}));
  running({"bash"});
  EXPECT_EQ(commands::cleanup_scan(state_)["busy"], Json::array());
}

TEST(TargetBusy, TheAppUnderItsNamesOnEitherSystem) {
  struct Case {
    const char* app;
    const char* running;
    bool busy;
  };
  // The name must match as a whole: "firefox-esr" is accepted as a known name, but
  // "firefox-bin-helper" is not, although it starts the same way. A target without an app is never
  // busy.
  const Case cases[] = {
      {"chrome.exe", "chrome.exe", true},
      {"chrome.exe", "chrome", true},
      {"firefox.exe", "firefox", true},
      {"firefox.exe", "firefox-esr", true},  // Debian's Firefox
      {"chrome.exe", "firefox-esr", false},
      {"firefox.exe", "firefox-bin-helper", false},
      {"", "firefox", false},
  };
  for (const Case& c : cases) {
    CleanupTarget t = CleanupTarget{.id = "id",
                                    .label = "Label",
                                    .detail = "Detail",
                                    .group = CleanupGroup::browser,
                                    .default_on = true,
                                    .app = c.app};
    EXPECT_EQ(commands::target_busy(t, {c.running}), c.busy) << c.app << " / " << c.running;
  }
}

TEST_F(CleanupCommands, RunCleansRecordsAndSkipsTheBusy) {
  running({"chrome"});  // a Linux process name carries no ".exe"
  Json answer = commands::cleanup_run(state_, {"crash_dumps", "chrome"});
  // Chrome's 4000 bytes are missing from freed because a busy target is left alone; the 2048 bytes
  // are the one crash dump.
  EXPECT_EQ(answer, Json::parse(R"({"admin":"none","busy":["Chrome cache"],"errors":[],
                                   "files":1,"freed":2048,"skipped":0})"));
  EXPECT_FALSE(fs::exists(local_ / "CrashDumps" / "app.dmp"));
  auto log = changes();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].kind, "cleanup");
  EXPECT_EQ(log[0].title, "Freed 2 KB by clearing Crash dumps");
  // Deleted files cannot be brought back, so the change carries no undo.
  EXPECT_TRUE(log[0].undo.is_null());

  // Nothing left to free: no change; nothing picked: the empty answer.
  running({});
  // The dump went in the first run, so this one frees 0 bytes and the log still holds one change
  // at the end.
  answer = commands::cleanup_run(state_, {"crash_dumps"});
  EXPECT_EQ(answer["freed"], 0);
  EXPECT_EQ(
      commands::cleanup_run(state_, {}),
      Json::parse(R"({"admin":"none","busy":[],"errors":[],"files":0,"freed":0,"skipped":0})"));
  EXPECT_EQ(changes().size(), 1u);
}

TEST_F(CleanupCommands, TheElevatedCleanupThroughTheHelper) {
  std::vector<std::string> params;
  // The helper's exit code carries the megabytes it freed: 1024 * 1,048,576 = 1,073,741,824 bytes,
  // which the title shows as 1.0 GB.
  uint32_t code = 1024;
  admin::set_admin_launcher(
      [&](const fs::path&, std::string_view p, const admin::HelperEnv&) -> Result<uint32_t> {
        params.emplace_back(p);
        return code;
      });
  Json answer = commands::cleanup_run(state_, {"windows_temp"});
  EXPECT_EQ(params, std::vector<std::string>{"--admin-cleanup windows_temp"});
  EXPECT_EQ(answer["admin"], "ok");
  EXPECT_EQ(answer["freed"], 1'073'741'824);
  ASSERT_EQ(changes().size(), 1u);
  EXPECT_EQ(changes()[0].title, "Freed 1.0 GB by clearing Windows temporary files");

  // A code with the top bit set is a failure, not an amount. It adds nothing to freed and records
  // no change.
  code = 0x80000000;
  answer = commands::cleanup_run(state_, {"windows_temp"});
  EXPECT_EQ(answer["admin"], "error");
  EXPECT_EQ(answer["errors"], Json::array({"The admin cleanup stopped early (code 0x80000000)."}));
  EXPECT_EQ(answer["freed"], 0);
  EXPECT_EQ(changes().size(), 1u);

#ifndef _WIN32
  // The helper itself, run here, ignores the planted Windows folder: on
  // Linux it finds no Windows folder at all and frees nothing.
  admin::set_admin_launcher(
      [&](const fs::path&, std::string_view p, const admin::HelperEnv&) -> Result<uint32_t> {
        // If the helper gave an error instead of a code, 255 would read as 255 MB freed and the
        // check for 0 would fail.
        return admin::run_admin_mode(helper_args(p), admin::real_admin_ops(admin_cleanup_jobs))
            .value_or(255);
      });
  answer = commands::cleanup_run(state_, {"windows_temp"});
  EXPECT_EQ(answer["admin"], "ok");
  EXPECT_EQ(answer["freed"], 0);
  EXPECT_EQ(read_file(dir_ / "win" / "Temp" / "setup.log"), "planted");
  EXPECT_EQ(changes().size(), 1u);
#endif
}

}  // namespace
}  // namespace trovik::storage
