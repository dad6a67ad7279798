/*
 * Checks the overview answer as a whole: its keys and figures, the series, the top groups, and the
 * order and wording of the findings. Several tests set up a Scene and hand it to answer_for, which
 * runs read_monitor and then overview_answer; others call window_size or count_startup directly,
 * or run build_overview on an AppState with odd cache contents. A scene has to be filled before
 * the answer is made, because the series and load findings come from its samples.
 */
#include "overview.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app_state.h"
#include "base/json.h"
#include "common/test_support.h"
#include "scene.h"

namespace trovik::diag {
namespace {

using test::cpu_load;
using test::finding_ids;
using test::kGiB;
using test::Scene;

// Follows the object's own iteration order, which is why the expected lists are written
// alphabetically.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

// The answer over a hand-made monitor state, as build_overview makes it.
Json answer_for(const Scene& s, OverviewInputs in = {}) {
  // The scene's drives step in only when the test supplied none. Uptime and the startup count are
  // overwritten every time, so a test sets s.uptime_secs and in.startup_items instead.
  if (in.drives.empty()) in.drives = s.drives;
  in.uptime_secs = s.uptime_secs;
  in.startup = count_startup(in.startup_items);
  Shared<CachedValue> health;
  return overview_answer(in, read_monitor(in, s.m, health));
}

// The sizes are five minutes divided by the interval, rounded to the nearest and never below 3:
// 300 / 80 = 3.75 gives 4, 300 / 86 = 3.49 gives 3, and 300 / 150 = 2 is raised to 3. An interval
// of 0 gives the largest number instead of a division by zero.
TEST(Overview, WindowFromTheInterval) {
  struct Case {
    uint64_t ms;
    uint64_t n;
  } cases[] = {{3000, 100}, {2000, 150}, {5000, 60},  {10000, 30}, {1000, 300},
               {80000, 4},  {86000, 3},  {150000, 3}, {600000, 3}, {0, UINT64_MAX}};
  for (const Case& c : cases) EXPECT_EQ(window_size(c.ms), c.n) << c.ms;
}

TEST(Overview, StartupCount) {
  StartupCount count = count_startup(test::json_fixture("diag/startup_items.json"));
  EXPECT_TRUE(count.present);
  EXPECT_EQ(count.enabled, 8u);  // "true", 1, a missing key and non-objects do not count

  for (const Json& bad : test::json_fixture("diag/bad_inputs.json")) {
    StartupCount c = count_startup(bad);
    // Any list counts as present, even when none of its entries is usable; every other type counts
    // as absent.
    EXPECT_EQ(c.present, bad.is_array()) << bad;
    EXPECT_EQ(c.enabled, 0u) << bad;
  }
}

TEST(Overview, AnswerKeysAndFigures) {
  Scene s;
  s.m.cpu = 37.5f;
  s.m.gpu = 12.0f;
  s.m.graphics.adapters.push_back({});
  s.memory(16 * kGiB, 6 * kGiB, 4 * kGiB, kGiB);
  s.m.proc_samples.resize(123);
  s.drive("C:\\", 500 * kGiB, 300 * kGiB, true);
  // Each snapshot carries its own index as CPU load, so the series show which ones were taken: the
  // newest 100 of 300 start at index 200, with memory 200 × 1000, and end at 299, with GPU load
  // 299 / 2 = 149.5.
  for (int i = 0; i < 300; ++i) {
    s.fill(1, static_cast<float>(i));
    s.m.snapshots.back().mem_used = static_cast<uint64_t>(i) * 1000;
    s.m.snapshots.back().gpu = static_cast<float>(i) / 2;
  }
  s.m.snapshots.back().cpu = std::numeric_limits<float>::quiet_NaN();
  OverviewInputs in;
  in.system_facts = test::json_fixture("diag/system_facts.json");
  Json a = answer_for(s, std::move(in));

  EXPECT_EQ(keys_of(a), (std::vector<std::string>{
                            "cpu",       "cpuBrand",  "cpuSeries", "disks",        "findings",
                            "gpu",       "gpuSeries", "hasGpu",    "interval",     "memSeries",
                            "memTotal",  "memUsed",   "ncpu",      "processCount", "samples",
                            "swapTotal", "swapUsed",  "system",    "top",          "uptime"}));
  EXPECT_EQ(a["system"], test::json_fixture("diag/system_facts.json"));
  EXPECT_EQ(a["cpuBrand"], "Test CPU");
  EXPECT_EQ(a["ncpu"], 8);
  EXPECT_EQ(a["cpu"], 37.5);
  EXPECT_EQ(a["gpu"], 12.0);
  EXPECT_EQ(a["hasGpu"], true);
  EXPECT_EQ(a["memTotal"], 16 * kGiB);
  EXPECT_EQ(a["memUsed"], 6 * kGiB);
  EXPECT_EQ(a["swapTotal"], 4 * kGiB);
  EXPECT_EQ(a["swapUsed"], kGiB);
  EXPECT_EQ(a["uptime"], 3600);
  EXPECT_EQ(a["samples"], 300);
  EXPECT_EQ(a["interval"], 3.0);
  EXPECT_EQ(a["processCount"], 123);
  EXPECT_EQ(a["disks"], drives_to_value(s.drives));

  // The newest 100 snapshots, oldest first; a load that is not a number is null.
  ASSERT_EQ(a["cpuSeries"].size(), 100u);
  EXPECT_EQ(a["cpuSeries"][0], 200.0);
  EXPECT_EQ(a["cpuSeries"][98], 298.0);
  EXPECT_TRUE(a["cpuSeries"][99].is_null());
  EXPECT_EQ(a["memSeries"].size(), 100u);
  EXPECT_EQ(a["memSeries"][0], 200000);
  EXPECT_EQ(a["gpuSeries"][99], 149.5);
}

TEST(Overview, TopIsTheFirstEightGroups) {
  // No groups, fewer than the limit of eight, and more than the limit. With 12 the last key is k7,
  // with 5 it is k4.
  for (size_t n : {0u, 5u, 12u}) {
    Scene s;
    for (size_t i = 0; i < n; ++i) {
      logic::AppGroup& g = s.group("k" + std::to_string(i), "App " + std::to_string(i),
                                   logic::AppKind::dev, 1000 + i, 2);
      g.cpu = static_cast<float>(20 - i);
    }
    // JSON has no infinity, so this load must come out as null while the group keeps its first
    // place.
    if (n) s.m.groups[0].cpu = std::numeric_limits<float>::infinity();
    Json top = answer_for(s)["top"];
    ASSERT_TRUE(top.is_array());
    ASSERT_EQ(top.size(), std::min<size_t>(n, 8)) << n;
    if (!n) continue;
    EXPECT_EQ(dump_compact(top[0]),
              R"({"count":2,"cpu":null,"key":"k0","kind":"dev","mem":1000,"name":"App 0"})");
    EXPECT_EQ(top[1]["cpu"], 19.0);
    EXPECT_EQ(top.back()["key"], "k" + std::to_string(top.size() - 1));
  }
}

TEST(Overview, TwoSnapshotsStillGather) {
  Scene s;
  s.group("app", "App");
  // Loads this high would point to a hog, but two samples are too few to judge, so the answer
  // holds only the all_clear with its waiting text.
  s.fill(2, 95, {{"app", cpu_load(90)}});
  Json a = answer_for(s);
  EXPECT_EQ(a["samples"], 2);
  EXPECT_EQ(a["cpuSeries"], Json::array({95.0, 95.0}));
  ASSERT_EQ(finding_ids(a), (std::vector<std::string>{"all_clear"}));
  EXPECT_EQ(a["findings"][0]["summary"], "Still gathering data. Give it a few more seconds.");
  EXPECT_EQ(a["findings"][0]["level"], "ok");
}

TEST(Overview, FindingsOrderedWithEqualScoresInAppGroupOrder) {
  Scene s;
  s.group("second", "Second");
  s.group("first", "First");
  // Equal loads give both apps a score of 50, leaving only the group order to decide. "second" was
  // added first and must stay ahead, although "first" sorts earlier by key.
  s.fill(100, 50, {{"first", cpu_load(25)}, {"second", cpu_load(25)}});
  s.uptime_secs = 30 * 86400;
  OverviewInputs in;
  in.startup_items = test::json_fixture("diag/startup_items.json");
  Json a = answer_for(s, std::move(in));
  ASSERT_EQ(finding_ids(a), (std::vector<std::string>{"cpu_hog", "cpu_hog", "uptime", "startup"}));
  EXPECT_EQ(a["findings"][0]["group_key"], "second");
  EXPECT_EQ(a["findings"][1]["group_key"], "first");
  EXPECT_EQ(a["findings"][0]["score"], 50);
  EXPECT_EQ(a["findings"][3]["score"], 20);
  EXPECT_EQ(keys_of(a["findings"][0]),
            (std::vector<std::string>{"action", "evidence", "fixes", "group_key", "id", "level",
                                      "score", "summary", "title", "transient"}));
}

TEST(Overview, IntervalNamesTheSpanAndTheWindow) {
  struct Case {
    // The span is the window times the interval: 150 × 2 s and 30 × 10 s are both five minutes,
    // but the minimum of 3 samples at 150 s makes 450 s, or 7.5 minutes, shown as 8.
    uint64_t ms;
    const char* span;
  } cases[] = {{2000, "5 minutes"}, {10000, "5 minutes"}, {150000, "8 minutes"}};
  Scene s;
  s.fill(300, 20);
  for (const Case& c : cases) {
    OverviewInputs in;
    in.interval_ms = c.ms;
    Json a = answer_for(s, std::move(in));
    EXPECT_EQ(a["interval"], static_cast<double>(c.ms) / 1000);
    EXPECT_EQ(a["findings"][0]["summary"], std::string("Over the last ") + c.span +
                                               ", no app has hogged the CPU, memory or disk.");
  }
}

// The command over the shared state: whatever the caches hold, it answers
// every key, and the finding that needs a bad input is simply left out.
TEST(Overview, BadCachedInputsNeverBreakTheAnswer) {
  AppState state;
  {
    // The braces end the life of this lock before build_overview needs the monitor.
    auto m = state.monitor->lock();
    m->cpu_brand = "Test CPU";
    m->system.memory = {16 * kGiB, 8 * kGiB, 0, 0};
  }
  const Json bad = test::json_fixture("diag/bad_inputs.json");
  for (const Json& value : bad) {
    *state.system_facts->lock() = value;
    *state.startup_items->lock() = value;
    state.health_cache->lock()->value = value;
    Json a = build_overview(state);
    EXPECT_EQ(a.size(), 20u) << value;
    EXPECT_EQ(a["system"], value);
    EXPECT_TRUE(a["disks"].is_array());
    for (const Json& d : a["disks"]) EXPECT_TRUE(d["kind"].is_string());
    std::vector<std::string> ids = finding_ids(a);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "startup"), 0) << value;
    EXPECT_FALSE(ids.empty());
  }

  *state.startup_items->lock() = test::json_fixture("diag/startup_items.json");
  // A good list in the same state brings the finding back, so its absence above was due to the bad
  // values.
  std::vector<std::string> ids = finding_ids(build_overview(state));
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "startup"), 1);
}

}  // namespace
}  // namespace trovik::diag
