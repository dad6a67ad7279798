#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <stop_token>
#include <thread>

#include "app_state.h"
#include "fake_tools.h"
#include "platform/terminate.h"
#include "winps/winps.h"

namespace trovik::winps {
namespace {

namespace fs = std::filesystem;

using test::FakeTools;
using test::read_file;
using test::write_file;

constexpr const char* kSmiScreen =
    "+-----------------------------------------------------------------------------+\n"
    "| NVIDIA-SMI 560.94       Driver Version: 560.94       CUDA Version: 12.6     |\n"
    "+-----------------------------------------------------------------------------+\n";

// The warm-up's targets with the sign-in items from the startup script, as
// Windows reads them.
WarmTargets script_targets(const AppState& state) {
  // The warm-up test compares the startup cache with the fake's scripted answer, so the items have
  // to come from the script and not from the machine running the test.
  WarmTargets targets = warm_targets(state);
  targets.startup_source = platform::StartupSource::script;
  return targets;
}

std::set<std::string> folder_names(const fs::path& dir) {
  // A directory iterator gives names in no fixed order; the set lets the listing be compared as a
  // whole.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    names.insert(platform::path_to_utf8(e.path().filename()));
  }
  return names;
}

TEST(WarmScripts, CleansWritesAndFillsTheCachesInOrder) {
  FakeTools tools;
  fs::path dir = scripts_dir();
  const std::string system_file = script_file_name(script("system"));
  // Three names start with lower-case "tvk-" and are expected to go, whatever follows the prefix.
  // The upper-case prefix and mine.ps1 must survive, and the system script's edited file must get
  // its proper text back.
  write_file(dir / "tvk-0123456789abcdef.ps1", "old");
  write_file(dir / "tvk-notes.txt", "old");
  write_file(dir / "tvk-", "old");
  write_file(dir / "TVK-fedcba9876543210.ps1", "keep");
  write_file(dir / "mine.ps1", "keep");
  write_file(dir / system_file, "edited by hand\n");

  // Scripts whose bodies are alike share one file, and so one answer: the
  // last one given for that file.
  const std::pair<const char*, const char*> answers[] = {
      {"system", R"({"cpu":"Test CPU"})"},
      {"startup", R"([{"name":"Tool","enabled":true}])"},
      {"gpu_info", R"({"adapters":[]})"},
      {"health", R"({"Count":1,"value":[{"boot":30}]})"},
  };
  std::map<std::string, Json> by_file;
  for (auto [name, out] : answers) {
    tools.answer_script(name, out);
    // A later answer for the same file overwrites the earlier one here. The caches hold unwrapped
    // values, so the expected ones go through unwrap_ps_arrays too; the health answer has the
    // Count/value form for that reason.
    by_file[script_file_name(script(name))] = unwrap_ps_arrays(Json::parse(out));
  }
  auto answered = [&](const char* name) { return by_file[script_file_name(script(name))]; };
  tools.answer("nvidia-smi", kSmiScreen);

  AppState state;
  // Taken before the warm-up so that fetch times can be checked with "at least": a run within the
  // same clock tick gives an equal value.
  uint64_t before = core::unix_now();
  warm_scripts(script_targets(state));

  std::set<std::string> expected = {"TVK-fedcba9876543210.ps1", "mine.ps1"};
  for (const auto& s : scripts()) expected.insert(script_file_name(s));
  EXPECT_EQ(folder_names(dir), expected);
  for (const auto& s : scripts()) {
    // The whole file is compared, starting with the UTF-8 byte order mark, without which Windows
    // PowerShell reads a script in the ANSI code page.
    EXPECT_EQ(read_file(dir / script_file_name(s)),
              "\xEF\xBB\xBF" + std::string(script_preamble()) + "\n" + std::string(s.text))
        << s.name;
  }

  EXPECT_EQ(state.system_facts->snapshot(), answered("system"));
  EXPECT_EQ(state.startup_items->snapshot(), answered("startup"));
  CachedValue graphics = state.graphics_cache->snapshot();
  Json with_cuda = answered("gpu_info");
  // If gpu_info shares its file with another script, its answer may be a list, which takes no
  // "cuda" key; nvidia-smi is then not run at all, as the last check expects.
  if (with_cuda.is_object()) with_cuda["cuda"] = "12.6";
  EXPECT_EQ(graphics.value, with_cuda);
  EXPECT_GE(graphics.fetched_at, before);
  CachedValue health = state.health_cache->snapshot();
  EXPECT_EQ(health.value, answered("health"));
  EXPECT_GE(health.fetched_at, before);

  // The runs came in the warm-up's order: system, startup, gpu_info, health.
  auto runs = tools.runs("powershell");
  // Must stop the test on a mismatch: the loop below indexes order, which has four entries, by run
  // number.
  ASSERT_EQ(runs.size(), 4u);
  const char* order[] = {"system", "startup", "gpu_info", "health"};
  for (size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(fs::path(runs[i].back()).filename(), script_file_name(script(order[i])));
  }
  EXPECT_EQ(tools.runs("nvidia-smi").size(), with_cuda.is_object() ? 1u : 0u);
}

TEST(WarmScripts, FailedRunsLeaveTheirCaches) {
  FakeTools tools;
  tools.answer("powershell", "", "Access denied.", 1);
  AppState state;
  uint64_t before = core::unix_now();
  warm_scripts(script_targets(state));
  EXPECT_TRUE(state.system_facts->snapshot().is_null());
  EXPECT_TRUE(state.startup_items->snapshot().is_null());
  CachedValue graphics = state.graphics_cache->snapshot();
  // A failed graphics run leaves the time at 0 as well as the value null, unlike health below.
  EXPECT_EQ(graphics.fetched_at, 0u);
  EXPECT_TRUE(graphics.value.is_null());
  // The health fetch time is stamped before the run, whatever its outcome.
  CachedValue health = state.health_cache->snapshot();
  EXPECT_GE(health.fetched_at, before);
  EXPECT_TRUE(health.value.is_null());
  EXPECT_NE(tools.log().find("ERROR script failed (system): Access denied."), std::string::npos)
      << tools.log();
}

// The program ending during the warm-up ends the script running then; no
// further script starts and its cache stays empty.
TEST(WarmScripts, AStopEndsTheRunningScript) {
  FakeTools tools;
  tools.set("powershell.pid", "");
  // Sixty seconds is far longer than the test needs, so the script ends early only if the stop
  // ends it.
  tools.set("powershell.sleep", "60000");
  AppState state;
  std::stop_source stop;
  // Stopped once the script is running: the fake has written its id and
  // its arguments and sleeps.
  std::thread stopper([&] {
    tools.wait_for_pid("powershell.pid");
    // Waits at most 3000 times 10 ms, about 30 s, then requests the stop anyway, so a missing run
    // shows up as a failed check.
    for (int i = 0; i < 3000 && tools.runs("powershell").empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop.request_stop();
  });
  warm_scripts(script_targets(state), stop.get_token());
  stopper.join();
  EXPECT_TRUE(state.system_facts->snapshot().is_null());
  // Health stamps its time before its run, so 0 shows that the warm-up never got that far.
  EXPECT_EQ(state.health_cache->snapshot().fetched_at, 0u);
  EXPECT_EQ(tools.runs("powershell").size(), 1u);
  auto pid = tools.pid_in("powershell.pid");
  ASSERT_TRUE(pid);
  EXPECT_FALSE(platform::process_running(*pid));
  EXPECT_EQ(tools.log().find("ERROR"), std::string::npos) << tools.log();
}

TEST(WarmScripts, OnItsOwnThreadCanBeWaitedFor) {
  FakeTools tools;
  tools.answer_script("system", R"({"cpu":"Test CPU"})");
  AppState state;
  // Without the wait, the checks would race with the warm-up's thread.
  start_warm_scripts(warm_targets(state)).wait();
  EXPECT_EQ(state.system_facts->snapshot(), Json::parse(R"({"cpu":"Test CPU"})"));
  EXPECT_GT(state.health_cache->snapshot().fetched_at, 0u);
}

TEST(RefreshHealth, StoresOnlySuccess) {
  FakeTools tools;
  // The seed of 7 and "old" differs from both an empty cache and a fresh fetch, so an untouched
  // cache can be told apart.
  auto cache = make_shared_member<CachedValue>(CachedValue{7, Json("old")});
  tools.answer_script("health", "", "broken", 1);
  refresh_health(cache);
  EXPECT_EQ(cache->snapshot().fetched_at, 7u);
  EXPECT_EQ(cache->snapshot().value, Json("old"));

  tools.answer_script("health", R"({"plan":"Balanced"})");
  refresh_health(cache);
  EXPECT_GT(cache->snapshot().fetched_at, 7u);
  EXPECT_EQ(cache->snapshot().value, Json::parse(R"({"plan":"Balanced"})"));
}

TEST(ProbeGraphics, AddsCudaToObjectsOnly) {
  struct Case {
    const char* what;
    std::string script_out;
    int script_code;
    std::string smi_out;
    int smi_code;
    const char* expected;
  };
  // An existing "cuda" of 9.9 is replaced by 12.6. With no marker, or with exit code 9 despite a
  // good screen, the key is still added but empty. A list or a failed script's null passes through
  // unchanged.
  const Case cases[] = {
      {"marker", R"({"adapters":[],"cuda":"9.9"})", 0, kSmiScreen, 0,
       R"({"adapters":[],"cuda":"12.6"})"},
      {"no marker", "{}", 0, "NVIDIA-SMI has failed\n", 0, R"({"cuda":""})"},
      {"nvidia-smi fails", "{}", 0, kSmiScreen, 9, R"({"cuda":""})"},
      {"a list stays as it is", "[1]", 0, kSmiScreen, 0, "[1]"},
      {"script failed", "", 1, kSmiScreen, 0, "null"},
  };
  for (const auto& c : cases) {
    FakeTools tools;
    tools.answer_script("gpu_info", c.script_out, c.script_code ? "failed" : "", c.script_code);
    tools.answer("nvidia-smi", c.smi_out, "", c.smi_code);
    EXPECT_EQ(probe_graphics(), Json::parse(c.expected)) << c.what;
  }
}

TEST(CudaVersion, Table) {
  struct Case {
    const char* out;
    const char* version;
  };
  // Blanks after the marker are optional, and the version ends at a blank or a bar. The search
  // stays on the first marker's line, so 11.0 on the next line is not picked up. The last case
  // uses a no-break space and an em space; its literal is split because "12" would otherwise be
  // read as part of the hex escape.
  const Case cases[] = {
      {"| Driver Version: 560.94   CUDA Version: 12.6     |", "12.6"},
      {"CUDA Version:12.4\n", "12.4"},
      {"CUDA Version:", ""},
      {"CUDA Version:   \nCUDA Version: 11.0", ""},
      {"no marker at all", ""},
      {"CUDA Version:\xC2\xA0"
       "12.2\xE2\x80\x83|",
       "12.2"},
  };
  for (const auto& c : cases) EXPECT_EQ(cuda_version(c.out), c.version) << c.out;
}

// nvidia-smi on PATH, then the stand-in of the fixed folder.
NvidiaSmiPlaces fake_places(uint32_t time_limit_ms = 60000) {
  return {
      {"nvidia-smi.exe", platform::path_to_utf8(test::fakes_dir() / "nvsmi" / "nvidia-smi.exe")},
      time_limit_ms};
}

TEST(RunNvidiaSmi, TheFixedFolderIsTriedWhenThePathOneFails) {
  struct Case {
    const char* what;
    int path_code;
    int path_sleep;  // ms; 0 for none
    int fixed_code;
    std::optional<std::string> expected;
    size_t fixed_runs;
  };
  // Either a nonzero exit or running past the time limit moves on to the folder; a good answer
  // from PATH leaves the folder's tool unrun. With both failing there is no value, as opposed to
  // an empty string.
  const Case cases[] = {
      {"the one on PATH answers", 0, 0, 0, "from path", 0},
      {"the one on PATH exits with 9", 9, 0, 0, "from the folder", 1},
      {"both fail", 9, 0, 1, std::nullopt, 1},
      {"the one on PATH hangs", 0, 60000, 0, "from the folder", 1},
  };
  for (const Case& c : cases) {
    // Fresh for each case, since the run counts below are per case.
    FakeTools tools;
    tools.answer("nvidia-smi", "from path", "", c.path_code);
    if (c.path_sleep) tools.set("nvidia-smi.sleep", std::to_string(c.path_sleep));
    tools.answer("nvidia-smi-fixed", "from the folder", "", c.fixed_code);
    // Starting a program can take seconds on a busy machine: only the hang
    // gets a limit short enough to matter.
    EXPECT_EQ(run_nvidia_smi({"-L"}, fake_places(c.path_sleep ? 5000 : 60000)), c.expected)
        << c.what;
    EXPECT_EQ(tools.runs("nvidia-smi"), std::vector<std::vector<std::string>>{{"-L"}}) << c.what;
    EXPECT_EQ(tools.runs("nvidia-smi-fixed").size(), c.fixed_runs) << c.what;
    EXPECT_EQ(tools.log().find("nvidia"), std::string::npos) << "nothing is logged";
  }
  // A fixed folder without the tool, and output that is not UTF-8.
  FakeTools tools;
  // A lone E9 byte is not valid UTF-8 and comes back as the replacement character, bytes EF BF BD.
  tools.answer("nvidia-smi", "caf\xE9", "", 0);
  EXPECT_EQ(run_nvidia_smi({}, {{"nvidia-smi.exe", "/no/such/nvidia-smi"}}), "caf\xEF\xBF\xBD");
  tools.answer("nvidia-smi", "", "", 9);
  EXPECT_EQ(run_nvidia_smi({}, {{"nvidia-smi.exe", "/no/such/nvidia-smi"}}), std::nullopt);
}

TEST(ProbeGraphics, AskNvidiaSmiWhereTheReportDoes) {
  FakeTools tools;
  tools.answer_script("gpu_info", "{}");
  tools.answer("nvidia-smi", "", "", 9);
  // The one on PATH exits with 9, so 12.6 can only have come from the fixed folder.
  tools.answer("nvidia-smi-fixed", kSmiScreen);
  EXPECT_EQ(probe_graphics(fake_places()), Json::parse(R"({"cuda":"12.6"})"));
}

}  // namespace
}  // namespace trovik::winps
