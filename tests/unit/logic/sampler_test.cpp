#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "logic/fakes.h"
#include "logic/monitor.h"

namespace trovik::logic {
namespace {

using test::FakeClock;
using test::FakeCounters;
using test::FakeSystem;

class Sampler : public ::testing::Test {
 protected:
  std::shared_ptr<FakeSystem> sys = std::make_shared<FakeSystem>();
  std::shared_ptr<FakeCounters> counters = std::make_shared<FakeCounters>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();

  void SetUp() override {
    sys->cpu.cores.resize(2);
    sys->proc(0).name = "idle";
    auto& app = sys->proc(10);
    app.name = "app.exe";
    app.start_time = 77;
    app.memory = 5 << 20;
    app.read_bytes = 1000;
    sys->texts[10] = {R"(C:\Apps\app.exe)", "app --fast", ""};
  }

  MonitorState build() { return build_monitor_state(sys, counters, clock); }

  void pass(MonitorState& m, uint64_t ms = 3000) {
    clock->advance(ms);
    sys->tick(ms / 2, ms);
    sample_system(m);
  }

  static const ProcessSample* sample(const MonitorState& m, uint32_t pid) {
    for (const auto& s : m.proc_samples) {
      if (s.pid == pid) return &s;
    }
    return nullptr;
  }
};

TEST_F(Sampler, BuiltAsStartUpDoes) {
  MonitorState m = build();
  EXPECT_EQ(m.cpu_count, 2u);
  EXPECT_EQ(m.cpu_brand, "Fake CPU 9000");
  EXPECT_EQ(counters->script->gpu_open_calls, 1);
  EXPECT_EQ(counters->script->disk_open_calls, 1);
  EXPECT_FALSE(m.gpu_counters);
  EXPECT_EQ(m.system.processes.size(), 2u);
  EXPECT_EQ(m.last_sample, clock->mono);
  EXPECT_EQ(m.passes, 0u);
  EXPECT_TRUE(m.snapshots.empty());
  EXPECT_EQ(m.snapshot_limit, 300u);

  sys->cpu.cores.clear();
  EXPECT_EQ(build().cpu_count, 1u);
}

TEST_F(Sampler, RatesFromTwoPasses) {
  MonitorState m = build();
  auto& app = sys->proc(10);
  app.cpu_time_ns = 1'000'000'000;  // 1 s of processor in 2 s: half of one of two processors
  app.read_bytes = 5000;
  app.write_bytes = 1000;
  app.run_secs = 9;
  auto& fresh = sys->proc(20);
  fresh.name = "new.exe";
  fresh.parent = 10;
  fresh.read_bytes = 3000;
  pass(m, 2000);

  EXPECT_EQ(sample(m, 0), nullptr);
  const ProcessSample* a = sample(m, 10);
  ASSERT_TRUE(a);
  EXPECT_FLOAT_EQ(a->cpu, 25.0f);
  EXPECT_DOUBLE_EQ(a->disk_bps, 2500.0);
  EXPECT_EQ(a->exe, R"(C:\Apps\app.exe)");
  EXPECT_EQ(a->cmd, "app --fast");
  EXPECT_EQ(a->mem, 5u << 20);
  EXPECT_EQ(a->run_secs, 9u);
  EXPECT_FALSE(a->parent);
  EXPECT_DOUBLE_EQ(sample(m, 20)->disk_bps, 1500.0);  // a new process counts its whole total
  EXPECT_EQ(sample(m, 20)->parent, 10u);

  // 0.2 s later: rates divide by 0.5 s; a counter that went back gives 0.
  sys->proc(10).read_bytes = 100;
  sys->proc(20).read_bytes = 3100;
  sys->proc(10).cpu_time_ns += 100'000'000;
  pass(m, 200);
  EXPECT_DOUBLE_EQ(sample(m, 10)->disk_bps, 0.0);
  EXPECT_DOUBLE_EQ(sample(m, 20)->disk_bps, 200.0);
  EXPECT_FLOAT_EQ(sample(m, 10)->cpu, 25.0f);
  EXPECT_EQ(m.passes, 2u);
  ASSERT_EQ(m.groups.size(), 1u);  // the child without a path folds into its parent
  EXPECT_EQ(m.groups[0].key, "app");
  EXPECT_EQ(m.groups[0].count, 2u);
}

// A quiet process's counters may be read passes late: the bytes held back
// are spread over the time since the last read, not shown as one pass's
// burst; a new process counts its whole total over one pass.
TEST_F(Sampler, LateCountersCarryTheirRate) {
  MonitorState m = build();
  pass(m, 1000);
  auto& app = sys->proc(10);
  const uint64_t start = app.read_bytes;
  app.io_read = false;  // moving 2000 bytes a second unseen
  for (int i = 0; i < 4; ++i) {
    pass(m, 1000);
    EXPECT_DOUBLE_EQ(sample(m, 10)->disk_bps, 0.0);
  }
  app.io_read = true;
  app.read_bytes = start + 5 * 2000;
  app.write_bytes = 0;
  pass(m, 1000);
  EXPECT_DOUBLE_EQ(sample(m, 10)->disk_bps, 2000.0);
  app.read_bytes += 2000;
  pass(m, 1000);
  EXPECT_DOUBLE_EQ(sample(m, 10)->disk_bps, 2000.0);

  // A new process read late still counts its whole total over one pass.
  auto& fresh = sys->proc(20);
  fresh.name = "new.exe";
  fresh.start_time = 5;
  fresh.read_bytes = 3000;
  pass(m, 1000);
  EXPECT_DOUBLE_EQ(sample(m, 20)->disk_bps, 3000.0);
}

// A quiet process's counters are read late unless it runs: bytes read in the
// pass in which it ran again after a quiet spell came in that pass, not over
// the spell; bytes moved while it did not run at all came at any time since
// the last read, and spread over it.
TEST_F(Sampler, DiskRateOfCountersReadLate) {
  struct Pass {
    uint64_t ms;      // its length
    uint64_t cpu_ms;  // processor time the process used in it
    uint64_t bytes;   // bytes it wrote in it
    bool read;        // its counters were read in the pass
    double shown;     // the rate the pass shows, bytes a second
  };
  const Pass quiet{3000, 0, 0, false, 0};
  struct Case {
    const char* name;
    std::vector<Pass> passes;
  };
  const std::vector<Case> cases = {
      {"quiet for 12 s, then writing: read at once for the processor time it used",
       {{3000, 0, 0, true, 0},
        quiet,
        quiet,
        quiet,
        quiet,
        {3000, 20, 6000, true, 2000},
        {3000, 20, 6000, true, 2000}}},
      {"quiet for 5 s of 1 s passes, then writing",
       {{1000, 0, 0, true, 0},
        {1000, 0, 0, false, 0},
        {1000, 0, 0, false, 0},
        {1000, 0, 0, false, 0},
        {1000, 0, 0, false, 0},
        {1000, 0, 0, true, 0},
        {1000, 0, 0, false, 0},
        {1000, 5, 2000, true, 2000}}},
      {"held back: moving data without processor time, read on the fifth pass",
       {{1000, 0, 0, true, 0},
        {1000, 0, 2000, false, 0},
        {1000, 0, 2000, false, 0},
        {1000, 0, 2000, false, 0},
        {1000, 0, 2000, false, 0},
        {1000, 0, 2000, true, 2000},
        {1000, 0, 2000, true, 2000}}},
      {"ran in a pass whose counters stood in: spread over the time since it began to run",
       {{3000, 0, 0, true, 0}, quiet, {3000, 10, 3000, false, 0}, {3000, 10, 3000, true, 1000}}},
      {"read every pass", {{2000, 10, 4000, true, 2000}, {500, 10, 1000, true, 2000}}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    sys->table.clear();
    auto* p = &sys->proc(50);
    p->name = "writer";
    p->start_time = i + 1;
    p->cpu_time_ns = 7'000'000;
    p->write_bytes = 1000;
    uint64_t written = p->write_bytes;
    MonitorState m = build();
    for (size_t n = 0; n < cases[i].passes.size(); ++n) {
      const Pass& step = cases[i].passes[n];
      p = &sys->proc(50);
      p->cpu_time_ns += step.cpu_ms * 1'000'000;
      written += step.bytes;
      p->io_read = step.read;
      if (step.read) p->write_bytes = written;
      pass(m, step.ms);
      EXPECT_DOUBLE_EQ(sample(m, 50)->disk_bps, step.shown) << "pass " << n + 1;
    }
  }
}

// Processes come and go with long and short command lines at changing places
// of the table, as a busy PC's builds and browsers do: what the table and
// the samples keep follows the texts of the processes alive, never the
// longest text each slot of the table ever held.
TEST_F(Sampler, TextsCostWhatTheLiveProcessesHold) {
  sys->table.clear();
  sys->texts.clear();
  MonitorState m = build();
  const std::string long_cmd = "build-tool " + std::string(6000, 'x');
  uint32_t next_pid = 100;
  auto capacities = [](const auto& items, auto texts) {
    size_t sum = 0;
    for (const auto& item : items) {
      for (const std::string* t : texts(item)) sum += t->capacity();
    }
    return sum;
  };
  for (int round = 0; round < 40; ++round) {
    // Every process ends; 50 new ones start, one in ten with a long command
    // line, at a place that moves each pass.
    sys->table.clear();
    size_t live_text = 0;
    for (int i = 0; i < 50; ++i) {
      const uint32_t pid = next_pid++;
      auto& e = sys->proc(pid);
      e.name = "p" + std::to_string(i);
      e.start_time = pid;
      const bool is_long = (i + round) % 10 == 0;
      sys->texts[pid] = {"/usr/bin/p", is_long ? long_cmd : "p --short", "/home/u"};
      live_text += sys->texts[pid].cmd.size() + 10 + 7 + e.name.size();
    }
    pass(m, 1000);
    ASSERT_EQ(m.proc_samples.size(), 50u);
    // Each text in at most twice its room plus a small string's.
    const size_t bound = 2 * live_text + 50 * 4 * 64;
    const size_t in_samples = capacities(m.proc_samples, [](const ProcessSample& s) {
      return std::array{&s.name, &s.exe, &s.cmd, &s.cwd};
    });
    const size_t in_table = capacities(m.system.processes, [](const ProcessRecord& r) {
      return std::array{&r.entry.name, &r.exe, &r.cmd, &r.cwd};
    });
    ASSERT_LE(in_samples, bound) << "round " << round;
    ASSERT_LE(in_table, bound) << "round " << round;
  }
}

// A command line of a megabyte is kept to its first kKeptCommandLineBytes,
// cut at a character's start, and the program's own words in it still count.
TEST_F(Sampler, ALongCommandLineIsKeptToItsStart) {
  std::string huge = "python -m vllm.entrypoints ";
  while (huge.size() < kKeptCommandLineBytes - 1) huge += 'a';
  huge += "\u00e9";  // two bytes across the cut
  huge += std::string(1 << 20, 'b');
  sys->texts[30] = {"/usr/bin/python", huge, "/srv"};
  sys->proc(30).name = "python";
  MonitorState m = build();
  pass(m);
  const ProcessSample* p = sample(m, 30);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->cmd, huge.substr(0, kKeptCommandLineBytes - 1));
  EXPECT_LE(find_process(m.system, 30)->cmd.capacity(), kKeptCommandLineBytes);
  EXPECT_EQ(kept_command_line("short"), "short");
  bool ai = false;
  for (const auto& g : m.groups) ai = ai || g.kind == AppKind::ai;
  EXPECT_TRUE(ai);
}

TEST_F(Sampler, TextsReadOnlyWhileMissing) {
  sys->texts[30] = {"/bin/full", "full --x", "/work"};
  sys->proc(30).name = "full";
  MonitorState m = build();
  sys->texts[10].exe = "changed";
  sys->texts[10].cwd = "/late";
  pass(m);
  pass(m);
  EXPECT_EQ(std::count(sys->detail_reads.begin(), sys->detail_reads.end(), 30u), 1);
  EXPECT_EQ(sample(m, 10)->exe, R"(C:\Apps\app.exe)");
  EXPECT_EQ(sample(m, 10)->cwd, "/late");

  // The id reused by another process: its texts are read afresh and its
  // processor time counts whole.
  auto& reused = sys->proc(30);
  reused.start_time = 999;
  reused.cpu_time_ns = 1'500'000'000;
  sys->texts[30] = {"/bin/other", "", ""};
  pass(m);
  EXPECT_EQ(sample(m, 30)->exe, "/bin/other");
  EXPECT_FLOAT_EQ(sample(m, 30)->cpu, 25.0f);

  // Read between its fork and its exec, a process shows its parent's texts;
  // the exec renames it, and its own texts are read then.
  sys->proc(31).name = "bash";
  sys->texts[31] = {"/usr/bin/bash", "bash -c make", "/src"};
  pass(m);
  EXPECT_EQ(sample(m, 31)->cmd, "bash -c make");
  sys->proc(31).name = "make";
  sys->texts[31] = {"/usr/bin/make", "make all", "/src"};
  pass(m);
  EXPECT_EQ(sample(m, 31)->exe, "/usr/bin/make");
  EXPECT_EQ(sample(m, 31)->cmd, "make all");
}

// A pass builds its samples and table in the previous pass's storage: every
// field must come from the new pass as processes end, start between others,
// change name or lose their parent.
TEST_F(Sampler, SamplesFollowTheTableAcrossPasses) {
  sys->texts[20] = {"/opt/long/path/to/a/child/program/that/does/not/fit/in/place", "child --a",
                    ""};
  sys->proc(20).name = "child";
  sys->proc(20).parent = 10;
  sys->texts[40] = {"/bin/last", "last", "/home"};
  sys->proc(40).name = "last";
  sys->proc(40).parent = 20;
  MonitorState m = build();
  pass(m);
  ASSERT_EQ(m.proc_samples.size(), 3u);

  std::erase_if(sys->table, [](const auto& e) { return e.pid == 20; });
  auto& fresh = sys->proc(30);
  fresh.name = "fresh";
  sys->texts[30] = {"/bin/fresh", "fresh --b", "/tmp"};
  std::sort(sys->table.begin(), sys->table.end(),
            [](const auto& a, const auto& b) { return a.pid < b.pid; });
  sys->proc(40).name = "renamed";
  sys->proc(40).parent = 0;
  pass(m);

  ASSERT_EQ(m.proc_samples.size(), 3u);
  EXPECT_EQ(sample(m, 20), nullptr);
  const ProcessSample* f = sample(m, 30);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->name, "fresh");
  EXPECT_EQ(f->exe, "/bin/fresh");
  EXPECT_EQ(f->cmd, "fresh --b");
  EXPECT_EQ(f->cwd, "/tmp");
  EXPECT_FALSE(f->parent);
  const ProcessSample* last = sample(m, 40);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->name, "renamed");
  EXPECT_EQ(last->exe, "/bin/last");
  EXPECT_EQ(last->cwd, "/home");
  EXPECT_FALSE(last->parent);
  EXPECT_EQ(sample(m, 10)->exe, R"(C:\Apps\app.exe)");
  EXPECT_EQ(m.system.processes.size(), 4u);  // the idle process is in the table only

  // The table shrinks to one process, then grows again.
  sys->table.resize(1);
  pass(m);
  EXPECT_EQ(m.proc_samples.size(), 0u);
  sys->proc(10).name = "app.exe";
  pass(m);
  ASSERT_EQ(m.proc_samples.size(), 1u);
  EXPECT_EQ(m.proc_samples[0].cmd, "app --fast");
  EXPECT_EQ(m.groups.size(), 1u);
}

TEST_F(Sampler, RingsKeep300) {
  MonitorState m = build();
  for (int i = 0; i < 301; ++i) {
    sys->proc(10).cpu_time_ns += 30'000'000;
    pass(m);
  }
  EXPECT_EQ(m.snapshots.size(), 300u);
  EXPECT_EQ(m.system_samples.size(), 300u);
  EXPECT_EQ(m.passes, 301u);
  EXPECT_EQ(m.snapshots.back().ts, clock->wall);
  EXPECT_EQ(m.snapshots.front().ts, clock->wall - 299 * 3);  // the first pass is gone

  const LoadSnapshot& last = m.snapshots.back();
  EXPECT_EQ(last.mem_used, 8ull << 30);
  EXPECT_FLOAT_EQ(last.cpu, 50.0f);
  EXPECT_FLOAT_EQ(last.core, 50.0f);
  const AppLoad* app = find_app_load(last, "app");
  ASSERT_TRUE(app);
  EXPECT_FLOAT_EQ(app->cpu, 0.5f);  // 30 ms in 3 s of two processors
  EXPECT_FALSE(find_app_load(last, "nothing"));
  EXPECT_FALSE(find_app_load(last, "idle")) << "an idle app is left out";

  // Idle for a pass: left out of that snapshot, and read as 0 there.
  pass(m);
  EXPECT_FALSE(find_app_load(m.snapshots.back(), "app"));
  EXPECT_TRUE(find_app_load(m.snapshots[m.snapshots.size() - 2], "app"));
}

TEST_F(Sampler, SnapshotsShareTheirKeys) {
  MonitorState m = build();
  for (int i = 0; i < 400; ++i) {
    // A short-lived tool with a new name on every pass.
    auto& tool = sys->proc(500);
    tool = {};
    tool.pid = 500;
    tool.start_time = static_cast<uint64_t>(i);
    tool.name = "tool" + std::to_string(i) + ".exe";
    tool.cpu_time_ns = 10'000'000;
    sys->proc(10).cpu_time_ns += 30'000'000;
    pass(m);
  }
  const auto& a = m.snapshots.front().apps;
  const auto& b = m.snapshots.back().apps;
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(*a[0].first, "app");
  EXPECT_EQ(a[0].first.get(), b[0].first.get());
  EXPECT_EQ(*b[1].first, "tool399");
  // Keys that only dropped snapshots named are forgotten: the ring names 301
  // (app and the last 300 tools) of the 401 seen.
  EXPECT_GE(m.app_keys.size(), 301u);
  EXPECT_LT(m.app_keys.size(), 401u);
}

TEST_F(Sampler, LoadsNeverNaN) {
  MonitorState m = build();
  clock->advance(0);  // the clock and the processor times stand still
  sys->proc(10).cpu_time_ns = 5'000'000'000;
  sample_system(m);
  EXPECT_EQ(m.cpu, 0.0f);
  EXPECT_EQ(m.snapshots.back().core, 0.0f);
  EXPECT_EQ(sample(m, 10)->cpu, 0.0f);
  EXPECT_EQ(m.system_samples.back().net_bps, 0.0);
}

TEST_F(Sampler, MemoryInUseNeverWraps) {
  sys->memory_status = {8ull << 30, 9ull << 30, 0, 0};  // available above total
  MonitorState m = build();
  pass(m);
  EXPECT_EQ(m.snapshots.back().mem_used, 0u);
  EXPECT_EQ(memory_percent(m), 0.0f);
  sys->memory_status = {0, 0, 0, 0};
  pass(m);
  EXPECT_EQ(memory_percent(m), 0.0f);
  sys->memory_status = {8ull << 30, 2ull << 30, 0, 0};
  pass(m);
  EXPECT_FLOAT_EQ(memory_percent(m), 75.0f);
  EXPECT_EQ(m.snapshots.back().mem_used, 6ull << 30);
}

GpuReadings readings(float busy, const char* luid = "0x0_0x1") {
  GpuReadings r;
  r.engine = {{std::string("pid_10_luid_") + luid + "_phys_0_eng_0_engtype_3D", busy}};
  r.process_memory = {{std::string("pid_10_luid_") + luid + "_phys_0", 3e8}};
  return r;
}

TEST_F(Sampler, GraphicsKeepLastGoodReading) {
  counters->script->gpu_opens = true;
  counters->script->gpu = readings(40);
  MonitorState m = build();
  pass(m);
  EXPECT_FLOAT_EQ(m.groups[0].gpu, 40.0f);
  EXPECT_EQ(m.groups[0].vram, 300'000'000u);
  EXPECT_FLOAT_EQ(m.gpu, 40.0f);
  EXPECT_FLOAT_EQ(m.snapshots.back().gpu, 40.0f);
  EXPECT_FLOAT_EQ(find_app_load(m.snapshots.back(), "app")->gpu, 40.0f);

  counters->script->gpu_collects = false;
  pass(m);
  EXPECT_EQ(m.groups[0].gpu, 0.0f);
  EXPECT_EQ(m.groups[0].vram, 0u);
  EXPECT_FLOAT_EQ(m.gpu, 40.0f);
  EXPECT_FLOAT_EQ(m.snapshots.back().gpu, 40.0f);
  EXPECT_EQ(m.graphics.adapters.size(), 1u);
  EXPECT_EQ(m.adapter_history.at("0x0_0x1").size(), 1u);

  // An adapter seen in more than 100 passes keeps its last 100 values; one
  // that vanishes loses its history at the next good pass.
  counters->script->gpu_collects = true;
  for (int i = 0; i < 120; ++i) pass(m);
  EXPECT_EQ(m.adapter_history.at("0x0_0x1").size(), 100u);
  counters->script->gpu = readings(10, "0x0_0x2");
  pass(m);
  EXPECT_EQ(m.adapter_history.count("0x0_0x1"), 0u);
  EXPECT_EQ(m.adapter_history.at("0x0_0x2").size(), 1u);

  // No engine array at all: no adapter is busy.
  counters->script->gpu = {};
  pass(m);
  EXPECT_EQ(m.gpu, 0.0f);
}

TEST_F(Sampler, MissingQueriesReopenedEvery100Passes) {
  MonitorState m = build();
  counters->script->gpu = readings(55);
  counters->script->disk = {0.002, 50.0, 99.0};
  for (int i = 0; i < 98; ++i) pass(m);
  counters->script->gpu_opens = true;
  counters->script->disk_opens = true;
  pass(m);  // pass 99
  EXPECT_EQ(counters->script->gpu_open_calls, 1);
  EXPECT_EQ(m.gpu, 0.0f);
  EXPECT_FALSE(m.system_samples.back().disk_ms);
  pass(m);  // pass 100: opened and read in the same pass
  EXPECT_EQ(counters->script->gpu_open_calls, 2);
  EXPECT_EQ(counters->script->disk_open_calls, 2);
  EXPECT_FLOAT_EQ(m.gpu, 55.0f);
  EXPECT_FLOAT_EQ(*m.system_samples.back().disk_ms, 2.0f);
  pass(m);  // pass 101
  EXPECT_EQ(counters->script->gpu_open_calls, 2);
}

TEST_F(Sampler, QueryFailingToReopenStaysAbsent) {
  MonitorState m = build();
  for (int i = 0; i < 200; ++i) pass(m);
  EXPECT_EQ(counters->script->gpu_open_calls, 3);  // start-up, pass 100, pass 200
  EXPECT_FALSE(m.gpu_counters);
  EXPECT_EQ(m.gpu, 0.0f);
}

TEST_F(Sampler, DiskAndProcessorPerformance) {
  counters->script->disk_opens = true;
  MonitorState m = build();
  struct Case {
    DiskReadings in;
    std::optional<float> ms, busy, perf;
  };
  const Case cases[] = {
      {{0.004, 105.0, 120.0}, 4.0f, 0.0f, 120.0f},
      {{0.0, -3.0, 80.0}, 0.0f, 100.0f, 80.0f},
      {{std::nullopt, 40.0, std::nullopt}, std::nullopt, 60.0f, std::nullopt},
  };
  for (const auto& c : cases) {
    counters->script->disk = c.in;
    pass(m);
    const SystemSample& s = m.system_samples.back();
    EXPECT_EQ(s.disk_ms, c.ms);
    EXPECT_EQ(s.disk_busy, c.busy);
    EXPECT_EQ(s.cpu_perf, c.perf);
  }
  counters->script->disk_collects = false;
  pass(m);
  const SystemSample& failed = m.system_samples.back();
  EXPECT_FALSE(failed.disk_ms || failed.disk_busy || failed.cpu_perf);
  EXPECT_FLOAT_EQ(failed.cpu, m.cpu);
}

TEST_F(Sampler, NetworkRate) {
  sys->nets = {{"eth0", 1000, 2000}, {"wlan0", 500, 500}};
  MonitorState m = build();
  sys->nets = {{"eth0", 4000, 3000}, {"wlan0", 500, 1500}};
  pass(m, 2000);
  EXPECT_DOUBLE_EQ(m.system_samples.back().net_bps, (3000 + 1000 + 1000) / 2.0);
  // eth0 was reset, wlan0 vanished, tun0 is new: nothing counts.
  sys->nets = {{"eth0", 10, 10}, {"tun0", 1 << 30, 1 << 30}};
  pass(m, 2000);
  EXPECT_DOUBLE_EQ(m.system_samples.back().net_bps, 0.0);
  sys->nets = {{"eth0", 1010, 10}, {"tun0", (1 << 30) + 1000, 1 << 30}};
  pass(m, 2000);
  EXPECT_DOUBLE_EQ(m.system_samples.back().net_bps, 1000.0);
}

TEST_F(Sampler, GroupLoadsAre32BitFloatsInJson) {
  MonitorState m = build();
  sys->proc(10).cpu_time_ns = 123'000'000;  // 4.1 % of one processor over 3 s
  pass(m);
  const float cpu = m.groups[0].cpu;
  EXPECT_EQ(app_group_to_value(m.groups[0])["cpu"].get<double>(), static_cast<double>(cpu));
  EXPECT_NE(static_cast<double>(cpu), 123.0 / 3000.0 * 100.0 / 2.0);
}

}  // namespace
}  // namespace trovik::logic
