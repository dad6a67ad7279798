/*
 * Checks how graphics problems become overview findings, first by handing single issues to
 * gpu_issue_finding and then by running read_monitor over a hand-built scene. GpuOverview holds
 * the scene, the inputs and an editable report. Apps, counters and crashes have to be in place
 * before findings() is called, because that call samples the groups and parses the report.
 * gpu_only then drops what other rules produced, so expected counts and order concern only ids
 * that start with gpu_.
 */
#include "diag/gpu_findings.h"

#include <gtest/gtest.h>

#include "app_state.h"
#include "common/test_support.h"
#include "scene.h"

namespace trovik::diag {
namespace {

using test::FixedClock;
using test::kGiB;
using test::kMiB;
using test::Scene;

// Each string is used both as the key of an adapter's usage and as the luid of a process, so an
// app is tied to an adapter by passing the same constant.
constexpr const char* kCard = "0x00000000_0x0000e2f1";
constexpr const char* kChip = "0x00000000_0x0000d1a3";

// The laptop of the fixture (a built-in Intel chip and an NVIDIA card), with
// the card's live counters, sampled `passes` times.
struct GpuOverview {
  Scene s;
  OverviewInputs in;
  Json report = test::json_fixture("gpu/laptop.json");

  // The report's crash list is emptied so that a driver_crashes finding can come only from times a
  // test pushes itself. The card is added before the chip, which fixes it at adapters[0]; the
  // full-memory test relies on that index.
  explicit GpuOverview(uint64_t now = 1719500000 + 3600) {
    s.m.clock = std::make_shared<FixedClock>(now);
    report["crashes"] = Json::array();
    usage(kCard, 2 * kGiB, 0, 10);
    usage(kChip, 100 * kMiB, 0, 2);
  }

  void usage(const std::string& key, uint64_t dedicated, uint64_t shared, float busy) {
    logic::AdapterUsage u;
    u.key = key;
    u.dedicated = dedicated;
    u.shared = shared;
    u.busy = busy;
    s.m.graphics.adapters.push_back(u);
  }

  // An app whose one process uses the adapter.
  logic::AppGroup& app(const std::string& key, const std::string& name, logic::AppKind kind,
                       const char* luid, float gpu, uint64_t vram = 0) {
    // Read before s.group adds its entry, so the first app gets 5000 and the second 5001. Distinct
    // pids keep their records in graphics.procs from overwriting each other.
    const uint32_t pid = static_cast<uint32_t>(5000 + s.m.groups.size());
    logic::AppGroup& g = s.group(key, name, kind);
    g.pids = {pid};
    g.gpu = gpu;
    g.vram = vram;
    logic::ProcessGpu p;
    p.pid = pid;
    p.luid = luid;
    p.busy = gpu;
    p.vram = vram;
    s.m.graphics.procs[pid] = p;
    return g;
  }

  // The loads are copied from the groups at this point, so a field changed after app() returned,
  // such as game.cpu, still reaches the samples. The report is parsed here too, and the health
  // cache stays empty.
  std::vector<Finding> findings(size_t passes = 10) {
    std::map<std::string, logic::AppLoad> loads;
    for (const logic::AppGroup& g : s.m.groups) loads[g.key] = logic::AppLoad{0, g.cpu, g.gpu};
    s.fill(passes, 10, loads);
    in.graphics = gpu::parse_graphics_info(nullptr, report);
    in.uptime_secs = 3600;
    Shared<CachedValue> health;
    return read_monitor(in, s.m, health).findings;
  }
};

// Keeps the order of the input, which lets a caller check which rule came first. The check named
// gpu_hogs ends up as gpu_gpu_hogs, because the prefix is added to the whole check id.
std::vector<Finding> gpu_only(const std::vector<Finding>& findings) {
  std::vector<Finding> out;
  for (const Finding& f : findings) {
    if (f.id.starts_with("gpu_")) out.push_back(f);
  }
  return out;
}

TEST(GpuFindings, FromTheChecks) {
  struct Case {
    const char* what;
    const char* id;
    gpu::IssueLevel level;
    gpu::Audience audience;
    uint64_t recent;
    std::optional<std::string> action;
    int score;  // -1: no finding
  };
  // The level outranks the crash count: "no crashes" passes 4 recent ones with level good and
  // expects nothing. The gaming audience silences gpu_hogs but not wrong_gpu, which still scores
  // 62.
  const Case cases[] = {
      {"an app hogging the card", "gpu_hogs", gpu::IssueLevel::warn, gpu::Audience::all, 0,
       "end:miner", 45},
      {"hogs while gaming", "gpu_hogs", gpu::IssueLevel::warn, gpu::Audience::gaming, 0,
       "end:chrome", -1},
      {"nothing else busy", "gpu_hogs", gpu::IssueLevel::good, gpu::Audience::gaming, 0,
       std::nullopt, -1},
      {"one crash this week", "driver_crashes", gpu::IssueLevel::warn, gpu::Audience::all, 1,
       "url:x", 36},
      {"two crashes", "driver_crashes", gpu::IssueLevel::warn, gpu::Audience::all, 2, "url:x", 36},
      {"three crashes", "driver_crashes", gpu::IssueLevel::bad, gpu::Audience::all, 3, std::nullopt,
       50},
      {"crashes older than a week", "driver_crashes", gpu::IssueLevel::warn, gpu::Audience::all, 0,
       "url:x", -1},
      {"no crashes", "driver_crashes", gpu::IssueLevel::good, gpu::Audience::all, 4, std::nullopt,
       -1},
      {"memory full", "vram_full", gpu::IssueLevel::bad, gpu::Audience::all, 0, std::nullopt, 60},
      {"memory almost full", "vram_full", gpu::IssueLevel::warn, gpu::Audience::all, 0,
       std::nullopt, -1},
      {"a game on the chip", "wrong_gpu", gpu::IssueLevel::bad, gpu::Audience::gaming, 0,
       "gpu_pref:C:\\g.exe", 62},
      {"an ended-by-key wrong chip", "wrong_gpu", gpu::IssueLevel::bad, gpu::Audience::gaming, 0,
       "end:game:1", 62},
      {"a saved preference", "wrong_gpu", gpu::IssueLevel::warn, gpu::Audience::gaming, 0,
       "gpu_pref:C:\\g.exe", -1},
      {"other checks", "refresh_rate", gpu::IssueLevel::warn, gpu::Audience::gaming, 0,
       std::nullopt, -1},
  };
  for (const Case& c : cases) {
    gpu::GpuIssue issue =
        gpu::with_fix(gpu::new_gpu_issue(c.id, c.level, c.audience, "Title", "Detail"), "Fix");
    if (c.action) issue = gpu::with_action(issue, *c.action, "Label");
    auto f = gpu_issue_finding(issue, c.recent);
    // Presence is settled before the score is compared, since -1 cast to uint32_t would become
    // 4294967295.
    ASSERT_EQ(f.has_value(), c.score >= 0) << c.what;
    if (!f) continue;
    EXPECT_EQ(f->id, "gpu_" + std::string(c.id)) << c.what;
    EXPECT_EQ(f->score, static_cast<uint32_t>(c.score)) << c.what;
    EXPECT_EQ(f->level, c.score >= 60 ? "high" : "medium") << c.what;
    EXPECT_EQ(f->title, "Title");
    EXPECT_EQ(f->summary, "Detail");
    EXPECT_TRUE(f->evidence.empty());
    EXPECT_EQ(f->fixes, std::vector<std::string>{"Fix"});
    EXPECT_FALSE(f->transient);
    // Only an "end:" action survives as a group to end. The key is everything after those four
    // characters, so "end:game:1" yields "game:1" with its own colon intact; other actions, or
    // none, lead to open_graphics.
    const bool ends = c.action && c.action->starts_with("end:");
    EXPECT_EQ(f->action, ends ? "end_group" : "open_graphics") << c.what;
    EXPECT_EQ(f->group_key, ends ? std::optional<std::string>(c.action->substr(4)) : std::nullopt)
        << c.what;
  }
  auto no_fix = gpu_issue_finding(
      gpu::new_gpu_issue("vram_full", gpu::IssueLevel::bad, gpu::Audience::all, "T", "D"), 0);
  ASSERT_TRUE(no_fix);
  EXPECT_TRUE(no_fix->fixes.empty());
}

TEST(GpuFindings, AnAppHoggingTheCardInTheOverview) {
  GpuOverview o;
  o.app("miner", "Miner", logic::AppKind::app, kCard, 45);
  auto all = o.findings();
  auto gpu = gpu_only(all);
  ASSERT_EQ(gpu.size(), 1u);
  EXPECT_EQ(gpu[0].id, "gpu_gpu_hogs");
  // The 45 is not the app's load: FromTheChecks gets the same score from an issue that carries no
  // load.
  EXPECT_EQ(gpu[0].score, 45u);
  EXPECT_EQ(gpu[0].title, "Miner is using 45% of your graphics card");
  EXPECT_EQ(gpu[0].action, "end_group");
  EXPECT_EQ(gpu[0].group_key, "miner");
  for (const Finding& f : all) EXPECT_NE(f.id, "all_clear");

  // Just after start (two passes) there are no graphics findings.
  GpuOverview early;
  early.app("miner", "Miner", logic::AppKind::app, kCard, 45);
  auto few = early.findings(2);
  EXPECT_TRUE(gpu_only(few).empty());
  // While a game runs, the apps beside it are a gaming matter only.
  GpuOverview gaming;
  gaming.app("game", "Game", logic::AppKind::game, kCard, 60);
  gaming.app("chrome", "Google Chrome", logic::AppKind::app, kCard, 45);
  EXPECT_TRUE(gpu_only(gaming.findings()).empty());
}

TEST(GpuFindings, DriverCrashesCountTheLastWeek) {
  const uint64_t now = 1719500000 + 3600;
  struct Case {
    std::vector<uint64_t> ago_days;
    int score;
  };
  const Case cases[] = {{{}, -1},        {{1}, 36}, {{1, 2}, 36},
                        {{1, 2, 3}, 50}, {{8}, -1}, {{8, 9, 10}, -1}};
  for (const Case& c : cases) {
    // The clock gets the same now that the crash times are counted back from, so the ages in the
    // table are exact.
    GpuOverview o(now);
    for (uint64_t d : c.ago_days) o.report["crashes"].push_back(now - d * kDaySecs);
    auto gpu = gpu_only(o.findings());
    if (c.score < 0) {
      EXPECT_TRUE(gpu.empty()) << c.ago_days.size();
      continue;
    }
    ASSERT_EQ(gpu.size(), 1u);
    EXPECT_EQ(gpu[0].id, "gpu_driver_crashes");
    EXPECT_EQ(gpu[0].score, static_cast<uint32_t>(c.score));
    EXPECT_EQ(gpu[0].action, "open_graphics");
    EXPECT_FALSE(gpu[0].group_key.has_value());
  }
}

TEST(GpuFindings, FullMemoryAndAGameOnTheWrongChip) {
  GpuOverview o;
  // The readings have to reach the bad level, because a vram_full issue at warn gives no finding.
  o.s.m.graphics.adapters[0].dedicated = 8 * kGiB;
  o.s.m.graphics.adapters[0].shared = 2 * kGiB;
  logic::AppGroup& game = o.app("hades", "Hades", logic::AppKind::game, kChip, 40);
  game.exe = "C:\\Games\\Hades\\Hades.exe";
  game.cpu = 20;
  auto gpu = gpu_only(o.findings());
  ASSERT_EQ(gpu.size(), 2u);
  // In the checks' order: wrong_gpu (check 4) before vram_full (check 8).
  EXPECT_EQ(gpu[0].id, "gpu_wrong_gpu");
  EXPECT_EQ(gpu[0].score, 62u);
  EXPECT_EQ(gpu[0].level, "high");
  EXPECT_EQ(gpu[0].title, "Hades is running on the built-in graphics chip");
  EXPECT_EQ(gpu[0].action, "open_graphics");
  EXPECT_EQ(gpu[1].id, "gpu_vram_full");
  EXPECT_EQ(gpu[1].score, 60u);
  EXPECT_EQ(gpu[1].title, "Graphics memory is full on the NVIDIA GeForce RTX 4060 Laptop GPU");
}

TEST(GpuFindings, NoGraphicsDataStillReportsAHog) {
  // The cache holds nothing: no adapters, yet the app check still runs.
  GpuOverview o;
  o.report = nullptr;
  o.app("miner", "Miner", logic::AppKind::app, kCard, 45);
  auto gpu = gpu_only(o.findings());
  ASSERT_EQ(gpu.size(), 1u);
  EXPECT_EQ(gpu[0].id, "gpu_gpu_hogs");
}

}  // namespace
}  // namespace trovik::diag
