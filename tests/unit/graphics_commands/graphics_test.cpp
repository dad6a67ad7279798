// The graphics report command with stand-ins for PowerShell, nvidia-smi and
// a local model server, and the graphics preference against the registry.
#include "commands/graphics.h"

#include <gtest/gtest.h>

#include "app_state.h"
#include "commands/undo.h"
#include "common/test_support.h"
#include "gpu/loopback_server.h"
#include "gpu/pref.h"
#include "platform/paths.h"
#include "store/app_registry.h"
#include "store/changes.h"
#include "store/store_test_support.h"
#include "winps/fake_tools.h"

namespace trovik::commands {
namespace {

namespace fs = std::filesystem;

using test::FakeTools;
using test::read_file;

// Runs the graphics report and the graphics preference commands against scripted tools, a loopback
// server and a test program file. graphics() joins the PowerShell script's data, kept in a cache
// in AppState, with what nvidia-smi and the model server say. set_gpu_pref() writes a registry
// value named after the program's full path, logs a change that can be undone and sets the cache's
// time to 0. That time links the two: a report runs the script again when it is too old.
constexpr const char* kCardQuery = "--format=csv,noheader,nounits";
constexpr const char* kSummary =
    "| NVIDIA-SMI 560.94       Driver Version: 560.94       CUDA Version: 12.6     |\n";
constexpr const char* kRows =
    "NVIDIA GeForce RTX 4060 Laptop GPU, 45, [N/A], 115.00, 210, 3105, 1, 4, 8, 8, [N/A]\r\n";

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

// nvidia-smi on PATH and the stand-in in the fixed folder, with a short limit.
winps::NvidiaSmiPlaces fake_places(uint32_t time_limit_ms = 60000) {
  return {
      {"nvidia-smi.exe", platform::path_to_utf8(test::fakes_dir() / "nvsmi" / "nvidia-smi.exe")},
      time_limit_ms};
}

// No model server: a port nothing listens on.
gpu::ModelServerProbe no_server() {
  gpu::ModelServerProbe probe;
  // Returning destroys this server and closes its listener, so nothing answers on the port when
  // the caller probes it. The number has to be copied before that.
  test::LoopbackServer gone({""});
  probe.port = gone.port();
  gone.release();
  return probe;
}

class GraphicsReport : public ::testing::Test {
 protected:
  GraphicsReport() {
    tools_.answer_script("gpu_info", read_file(test::fixture("gpu/laptop.json")));
    tools_.answer("nvidia-smi", kSummary);
    // Both queries start the same program, so the answers are told apart by key: the card query by
    // its last argument, the summary screen by the program's name.
    tools_.answer(kCardQuery, kRows);
    probes_.nvidia = fake_places();
    probes_.model_server = no_server();
  }

  // Counts PowerShell starts, because the answer alone can't tell a cached value from a freshly
  // fetched one.
  size_t script_runs() { return tools_.runs("powershell").size(); }

  FakeTools tools_;
  AppState state_;
  GraphicsProbes probes_;
};

TEST_F(GraphicsReport, AnswersWithAllItsKeys) {
  Json a = graphics(state_, true, probes_);
  EXPECT_EQ(keys_of(a),
            (std::vector<std::string>{"adapters", "ai", "apps", "checks", "counters", "displays",
                                      "fit", "fitCard", "interval", "models", "others", "setup",
                                      "twoChips", "verdict"}));
  ASSERT_EQ(a["adapters"].size(), 2u);
  const Json& card = a["adapters"][1];
  EXPECT_EQ(card["name"], "NVIDIA GeForce RTX 4060 Laptop GPU");
  EXPECT_EQ(card["nvidia"]["temp"], 45.0);
  EXPECT_TRUE(card["nvidia"]["power"].is_null());  // [N/A]
  EXPECT_TRUE(card["nvidia"]["fan"].is_null());
  EXPECT_EQ(card["nvidia"]["pcieGen"], 1.0);
  // The row goes to the NVIDIA adapter only; the other adapter keeps the key with null.
  EXPECT_TRUE(a["adapters"][0]["nvidia"].is_null());
  EXPECT_EQ(a["ai"]["cuda"], "12.6");
  // The fresh state holds no monitor data, so no graphics counters were read.
  EXPECT_EQ(a["counters"], false);
  EXPECT_EQ(a["models"], Json::array());
  // The card query ran with its two arguments; the summary screen without any.
  auto runs = tools_.runs("nvidia-smi");
  // One run for each query: once the first place has answered, the second isn't tried.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_TRUE(runs[0].empty());
  EXPECT_EQ(runs[1].size(), 2u);
  EXPECT_TRUE(runs[1][0].starts_with("--query-gpu=name,temperature.gpu,"));
}

TEST_F(GraphicsReport, TheScriptRunsWhenTheCacheIsEmptyOldOrAFullReportIsAsked) {
  graphics(state_, false, probes_);  // empty cache
  EXPECT_EQ(script_runs(), 1u);
  const uint64_t fetched = state_.graphics_cache->snapshot().fetched_at;
  EXPECT_GT(fetched, 0u);
  graphics(state_, false, probes_);
  EXPECT_EQ(script_runs(), 1u);
  // The cache is fresh at this point, so it is the `true` that makes the script run.
  graphics(state_, true, probes_);
  EXPECT_EQ(script_runs(), 2u);
  // Moves the stored time back instead of waiting. 300 seconds is too old and the 200 tried below
  // is not, so the limit lies between them.
  state_.graphics_cache->lock()->fetched_at = core::unix_now() - 300;
  graphics(state_, false, probes_);
  EXPECT_EQ(script_runs(), 3u);
  state_.graphics_cache->lock()->fetched_at = core::unix_now() - 200;
  graphics(state_, false, probes_);
  EXPECT_EQ(script_runs(), 3u);
}

TEST_F(GraphicsReport, AFailingScriptKeepsTheCacheAndIsTriedAgain) {
  tools_.answer_script("gpu_info", "", "broken", 1);
  Json a = graphics(state_, false, probes_);
  graphics(state_, false, probes_);
  // Two reports, two runs: a failure isn't stored as a result, so the next report tries again.
  EXPECT_EQ(script_runs(), 2u);
  EXPECT_TRUE(state_.graphics_cache->snapshot().value.is_null());
  EXPECT_EQ(a["adapters"], Json::array());
  EXPECT_TRUE(a["fit"].is_null());

  // With a cached value, a failure keeps it and its time.
  *state_.graphics_cache->lock() =
      CachedValue{7, Json::parse(R"({"adapters":[{"name":"Old card"}]})")};
  a = graphics(state_, true, probes_);
  // The time stays at 7 and isn't set to now, so the old data still counts as old and the next
  // report runs the script again.
  EXPECT_EQ(state_.graphics_cache->snapshot().fetched_at, 7u);
  EXPECT_EQ(a["adapters"][0]["name"], "Old card");
}

TEST_F(GraphicsReport, AHangingNvidiaSmiIsEndedAndTheReportStillAnswers) {
  // Both places hang on both queries.
  tools_.set("nvidia-smi.sleep", "60000");
  tools_.set(std::string(kCardQuery) + ".sleep", "60000");
  probes_.nvidia = fake_places(2000);
  Json a = graphics(state_, true, probes_);
  // An unknown CUDA version is an empty string, while a missing card row is null.
  EXPECT_EQ(a["ai"]["cuda"], "");
  EXPECT_TRUE(a["adapters"][1]["nvidia"].is_null());
}

TEST_F(GraphicsReport, LoadedModelsComeFromTheServer) {
  test::LoopbackServer server(
      {"HTTP/1.1 200 "
       "OK\r\n\r\n{\"models\":[{\"name\":\"qwen2.5:7b\",\"size\":5000,\"size_vram\":4000}]}"});
  // Replaces the closed port set by the fixture. The server has to live until graphics() returns.
  probes_.model_server.port = server.port();
  Json a = graphics(state_, false, probes_);
  // The server's "size_vram" is called "vram" in the report.
  EXPECT_EQ(a["models"], Json::parse(R"([{"name":"qwen2.5:7b","size":5000,"vram":4000}])"));
}

// ---- the graphics preference ---------------------------------------------------

class GpuPreference : public ::testing::Test {
 protected:
  GpuPreference() {
    // The full path is the name of the registry value, and this one has a space in it.
    exe_ = platform::path_to_utf8(dir_.path() / "Game Folder" / "game.exe");
    // The command refuses a path with no file behind it, so the program has to exist on disk.
    test::write_file(platform::utf8_to_path(exe_), "MZ");
  }
  ~GpuPreference() override {
    // The Windows tests share one registry: leave no value behind.
    (void)platform::reg_delete_value(platform::RegRoot::CurrentUser, gpu::kGpuPrefKey, exe_);
  }

  // Uses the long-string read so that the value of over 1500 characters in a later test comes back
  // whole.
  std::optional<std::string> stored() { return store::reg_get_long_string(gpu::kGpuPrefKey, exe_); }
  // A failed ASSERT leaves only this helper: the calling test is marked as failed but goes on.
  void store(const std::string& value) {
    ASSERT_TRUE(store::reg_set_string(gpu::kGpuPrefKey, exe_, value));
  }

  FakeTools tools_;
  test::TempDir dir_;
  std::string exe_;
  AppState state_;
};

TEST_F(GpuPreference, WritesThePreferenceFirstAndKeepsTheOtherParts) {
  struct Case {
    std::optional<std::string> old;
    uint32_t pref;
    const char* written;
    uint32_t undo;
  };
  // The value is a list of name=value parts split at semicolons. Blanks are trimmed, empty parts
  // dropped, and the new choice is put in front of the rest. `undo` is the old choice, or 0 if
  // there was none or it can't be read: abc, an empty value, or 4294967296, which is one more than
  // 32 bits hold. Of two entries the first decides and both are replaced. Names are matched by
  // exact case, so gpupreference is kept as a foreign part.
  const Case cases[] = {
      {"X=1;GpuPreference=1;", 2, "GpuPreference=2;X=1;", 1},
      {std::nullopt, 2, "GpuPreference=2;", 0},
      {" ; GpuPreference=2 ; X=1;;", 1, "GpuPreference=1;X=1;", 2},
      {"GpuPreference=abc;", 2, "GpuPreference=2;", 0},
      {"GpuPreference=+1;", 0, "GpuPreference=0;", 1},
      {"GpuPreference=4294967296;SwapEffectUpgradeEnable=1;", 2,
       "GpuPreference=2;SwapEffectUpgradeEnable=1;", 0},
      {"GpuPreference=;GpuPreference=1;", 2, "GpuPreference=2;", 0},
      {"gpupreference=1;", 2, "GpuPreference=2;gpupreference=1;", 0},
  };
  for (const Case& c : cases) {
    (void)platform::reg_delete_value(platform::RegRoot::CurrentUser, gpu::kGpuPrefKey, exe_);
    if (c.old) store(*c.old);
    // The log keeps growing from case to case, so each one compares with the size just before its
    // own write.
    const size_t before = state_.changes->snapshot().size();
    auto answer = set_gpu_pref(state_, exe_, c.pref);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, Json::parse(R"({"ok":true})"));
    EXPECT_EQ(stored(), c.written) << c.old.value_or("none");
    auto changes = state_.changes->snapshot();
    ASSERT_EQ(changes.size(), before + 1);
    EXPECT_EQ(changes.back().kind, "gpu_pref");
    // The path and the old choice are all that an undo needs to write the value again.
    EXPECT_EQ(changes.back().undo, (Json{{"exe", exe_}, {"pref", c.undo}}))
        << c.old.value_or("none");
  }
}

TEST_F(GpuPreference, RecordsATitleAndMarksTheGraphicsDataStale) {
  *state_.graphics_cache->lock() = CachedValue{1234, Json::object()};
  const std::pair<uint32_t, const char*> titles[] = {
      {0, "Set game.exe to let Windows decide its graphics chip"},
      {1, "Set game.exe to use the power-saving graphics chip"},
      {2, "Set game.exe to use the graphics card"},
  };
  for (auto [pref, title] : titles) {
    ASSERT_TRUE(set_gpu_pref(state_, exe_, pref));
    EXPECT_EQ(state_.changes->snapshot().back().title, title);
    // A time of 0 counts as too old, so the next report runs the script again and shows the new
    // choice's effects.
    EXPECT_EQ(state_.graphics_cache->snapshot().fetched_at, 0u);
    // Puts a time other than 0 back, so that the next round proves its own reset.
    state_.graphics_cache->lock()->fetched_at = 99;
  }
  // Undoing writes the old choice back; the value is never deleted.
  ASSERT_TRUE(write_gpu_pref(exe_, 0));
  EXPECT_EQ(stored(), "GpuPreference=0;");
}

// Undo replays the old choice through the same writer: a program that had
// no choice gets "let Windows decide" back, as does an undo value without one.
TEST_F(GpuPreference, UndoWritesTheOldChoiceBack) {
  test::DataFolder folder;
  ASSERT_TRUE(set_gpu_pref(state_, exe_, 2));
  uint64_t id = state_.changes->snapshot().back().id;
  // The writer is passed in as a function; undo_change finds the entry by its id and marks it as
  // undone afterwards.
  auto undone = undo_change(state_, id, write_gpu_pref);
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_EQ(*undone, Json::parse(R"({"ok":true})"));
  // The value didn't exist before the first write, yet undo leaves an explicit 0 and doesn't
  // delete it.
  EXPECT_EQ(stored(), "GpuPreference=0;");
  EXPECT_TRUE(state_.changes->snapshot().back().undone);

  store("GpuPreference=2;X=1;");
  {
    // The inner block gives up the log's lock before undo_change, which has to mark the entry in
    // the same log.
    auto log = state_.changes->lock();
    store::append_change(*log, 1, "gpu_pref", "Set game.exe to use the graphics card",
                         Json{{"exe", exe_}});
    id = log->back().id;
  }
  ASSERT_TRUE(undo_change(state_, id, write_gpu_pref));
  EXPECT_EQ(stored(), "GpuPreference=0;X=1;");
}

TEST_F(GpuPreference, AValueLongerThanTheRegistryReadKeepsItsOtherParts) {
  // The whole value is 1522 characters long. A read cut short would lose the end of this part when
  // the value is written back.
  const std::string other = "Note=" + std::string(1500, 'x');
  store("GpuPreference=1;" + other + ";");
  ASSERT_TRUE(set_gpu_pref(state_, exe_, 2));
  EXPECT_EQ(stored(), "GpuPreference=2;" + other + ";");
  EXPECT_EQ(state_.changes->snapshot().back().undo["pref"], 1);
}

TEST_F(GpuPreference, RefusesWhatIsNotAProgramFile) {
  const std::string refused = "Trovik couldn't find that app's program file.";
  test::write_file(dir_.path() / "tool.EXE", "MZ");
  // A folder with the right ending, to show that the name alone isn't enough.
  fs::create_directories(dir_.path() / "folder.exe");
  test::write_file(dir_.path() / "notes.txt", "x");
  // In order: a relative path, a missing file, a folder, another file type, a choice outside 0 to
  // 2, and an empty path. All six get the same message, even the fifth, where the program itself
  // is fine.
  const std::pair<std::string, uint32_t> cases[] = {
      {"game.exe", 2},
      {platform::path_to_utf8(dir_.path() / "missing.exe"), 2},
      {platform::path_to_utf8(dir_.path() / "folder.exe"), 2},
      {platform::path_to_utf8(dir_.path() / "notes.txt"), 2},
      {exe_, 3},
      {"", 2},
  };
  for (const auto& [exe, pref] : cases) {
    auto answer = set_gpu_pref(state_, exe, pref);
    ASSERT_FALSE(answer) << exe;
    EXPECT_EQ(answer.error(), refused) << exe;
  }
  EXPECT_TRUE(state_.changes->snapshot().empty());
  // The case with exe_ and choice 3 named a real program, so this shows that the choice is checked
  // before anything is written.
  EXPECT_EQ(stored(), std::nullopt);
  const std::string capitals = platform::path_to_utf8(dir_.path() / "tool.EXE");
  // The .exe ending is matched whatever its case. The fixture's destructor removes only the value
  // for exe_, so this one is deleted here.
  EXPECT_TRUE(set_gpu_pref(state_, capitals, 2));
  (void)platform::reg_delete_value(platform::RegRoot::CurrentUser, gpu::kGpuPrefKey, capitals);
}

#ifndef _WIN32
TEST_F(GpuPreference, ADeniedWriteRecordsNothing) {
  // The program file must be reachable for the unprivileged child.
  fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::others_read |
                                   fs::perms::others_exec | fs::perms::group_read |
                                   fs::perms::group_exec);
  fs::permissions(dir_.path() / "Game Folder",
                  fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  // The child reaches the hive's folder, which it may not write.
  const fs::path local = platform::utf8_to_path(*platform::get_env("LOCALAPPDATA"));
  fs::permissions(local, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  // A marker: a successful write would set it to 0, so 42 in the outcome shows that the cache was
  // left alone.
  state_.graphics_cache->lock()->fetched_at = 42;
  AppState& state = state_;
  const std::string exe = exe_;
  // The lambda runs in a child process, whose changes to memory don't reach this one. It therefore
  // packs the error, the log size and the cache time into one string.
  std::string outcome = test::run_denied_writes(local / "trovik-registry", [&state, &exe] {
    auto answer = set_gpu_pref(state, exe, 2);
    return (answer ? std::string("written") : answer.error()) + "|" +
           std::to_string(state.changes->snapshot().size()) + "|" +
           std::to_string(state.graphics_cache->snapshot().fetched_at);
  });
  // "skip: " is six characters long, and the rest is the reason shown.
  if (outcome.starts_with("skip: ")) GTEST_SKIP() << outcome.substr(6);
  // In Linux's words: there is no Windows to blame.
  EXPECT_EQ(outcome, "Your system didn't allow the change.|0|42");
  EXPECT_EQ(stored(), std::nullopt);
}

// A registry file that does not read (a value's data not in hex) is named,
// with no Windows error code, and left as it is.
TEST_F(GpuPreference, ADamagedRegistryFileIsNamedAndLeftAlone) {
  const fs::path hive =
      platform::utf8_to_path(*platform::get_env("LOCALAPPDATA")) / "trovik-registry" / "hkcu.json";
  const std::string damaged =
      R"({"keys":[{"path":"Software","values":[{"data":"zz","name":"x","type":1}]}]})";
  test::write_file(hive, damaged);
  auto answer = set_gpu_pref(state_, exe_, 2);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Trovik's registry file " + platform::path_to_utf8(hive) +
                                " is damaged, so Trovik left it as it is.");
  // Compares the text exactly, so even a rewrite that kept the meaning would fail.
  EXPECT_EQ(test::read_file(hive), damaged);
  EXPECT_TRUE(state_.changes->snapshot().empty());
}
#endif

}  // namespace
}  // namespace trovik::commands
