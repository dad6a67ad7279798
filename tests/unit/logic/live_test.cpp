// The real sources on the machine the tests run on (Linux, or Windows under
// Wine).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "base/utf8.h"
#include "common/test_support.h"
#include "logic/monitor.h"
#include "platform/counters.h"
#include "platform/paths.h"
#include "platform/priority.h"
#include "platform/process.h"
#include "platform/process_info.h"

namespace trovik::logic {
namespace {

bool in_range(double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; }

TEST(Live, OwnProcessInTheTable) {
  const uint32_t self = platform::current_pid();
  auto table = platform::list_processes();
  ASSERT_GT(table.size(), 1u);
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end(),
                             [](const auto& a, const auto& b) { return a.pid < b.pid; }));
  auto own = std::find_if(table.begin(), table.end(), [&](const auto& e) { return e.pid == self; });
  ASSERT_NE(own, table.end());
  EXPECT_NE(own->name.find("unit_logic"), std::string::npos) << own->name;
  EXPECT_GT(own->memory, 0u);
  EXPECT_LT(own->run_secs, 3600u);
  EXPECT_EQ(platform::system_priority_control().start_time(self), own->start_time);

  platform::ProcessDetails d = platform::read_process_details(self);
  auto exe = platform::current_exe();
  ASSERT_TRUE(exe);
  EXPECT_EQ(d.exe, platform::path_to_utf8(*exe));
  EXPECT_NE(d.cmd.find("unit_logic"), std::string::npos) << d.cmd;
  EXPECT_FALSE(d.cwd.empty());

  platform::ProcessDetails only_exe = platform::read_process_details(self, {true, false, false});
  EXPECT_EQ(only_exe.exe, d.exe);
  EXPECT_TRUE(only_exe.cmd.empty() && only_exe.cwd.empty());
}

TEST(Live, SystemFigures) {
  platform::CpuTimes cpu = platform::read_cpu_times();
  EXPECT_GE(cpu.cores.size(), 1u);
  EXPECT_GE(cpu.all.total, cpu.all.busy);
  platform::MemoryStatus mem = platform::read_memory();
  EXPECT_GT(mem.total, 0u);
  EXPECT_GT(mem.available, 0u);
  EXPECT_LE(mem.swap_used, mem.swap_total);
  EXPECT_GT(platform::uptime_secs(), 0u);
  for (const auto& n : platform::read_networks()) EXPECT_FALSE(n.name.empty());
}

TEST(Live, SamplingPassGivesSaneLoads) {
  MonitorState m = build_monitor_state();
  EXPECT_GE(m.cpu_count, 1u);
  EXPECT_EQ(m.cpu_brand, std::string(trim_unicode(m.cpu_brand)));
  // Some work between the two readings, so that the loads have something to show.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  volatile uint64_t spin = 0;
  while (std::chrono::steady_clock::now() < until) spin = spin + 1;
  sample_system(m);

  EXPECT_TRUE(in_range(m.cpu, 0, 100)) << m.cpu;
  for (float c : m.system.core_loads) EXPECT_TRUE(in_range(c, 0, 100)) << c;
  EXPECT_TRUE(in_range(m.snapshots.back().core, 0, 100));
  EXPECT_LE(m.snapshots.back().mem_used, m.system.memory.total);
  EXPECT_TRUE(in_range(memory_percent(m), 0, 100));
  const SystemSample& s = m.system_samples.back();
  EXPECT_TRUE(in_range(s.net_bps, 0, 1e12));
  EXPECT_TRUE(!s.disk_busy || in_range(*s.disk_busy, 0, 100));
  EXPECT_TRUE(!s.disk_ms || in_range(*s.disk_ms, 0, 1e6));
  EXPECT_TRUE(!s.cpu_perf || in_range(*s.cpu_perf, 0, 1000));

  const ProcessSample* own = nullptr;
  for (const auto& p : m.proc_samples) {
    EXPECT_TRUE(in_range(p.cpu, 0, 100)) << p.name << " " << p.cpu;
    EXPECT_TRUE(in_range(p.disk_bps, 0, 1e13)) << p.name;
    EXPECT_NE(p.pid, 0u);
    if (p.pid == platform::current_pid()) own = &p;
  }
  ASSERT_TRUE(own);
  EXPECT_NE(own->exe.find("unit_logic"), std::string::npos);
  EXPECT_NE(own->cmd.find("unit_logic"), std::string::npos);
  EXPECT_FALSE(m.groups.empty());
  for (const auto& g : m.groups) EXPECT_TRUE(std::isfinite(g.cpu)) << g.key;
}

TEST(Live, NoGraphicsQueryWhereThereAreNoGraphicsCounters) {
#ifdef _WIN32
  if (!test::running_under_wine()) GTEST_SKIP() << "a real Windows PC may have graphics counters";
#endif
  EXPECT_FALSE(system_counter_source()->open_gpu_counters());
  auto query = platform::CounterQuery::open();
  ASSERT_TRUE(query);
  EXPECT_EQ(query->add("\\GPU Engine(*)\\Utilization Percentage"), 0u);
  EXPECT_EQ(query->add("\\No Such Object\\Nothing"), 0u);
  EXPECT_TRUE(query->read_array(0).empty());
  EXPECT_FALSE(query->read_value(0));
}

TEST(Live, DiskCountersWhenPresent) {
  auto disk = system_counter_source()->open_disk_counters();
  if (!disk) GTEST_SKIP() << "this machine gives no disk or processor-performance counter";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(disk->collect());
  DiskReadings r = disk->read();
  EXPECT_TRUE(!r.latency || in_range(*r.latency, 0, 1000));
  EXPECT_TRUE(!r.idle || in_range(*r.idle, -10, 110));
  EXPECT_TRUE(!r.performance || in_range(*r.performance, 0, 1000));
}

// Lowering its own priority is open to every process; raising it again
// needs the right to, which the answer of can_restore foretells (root has
// it; an ordinary user on Linux, with the default nice limit, does not).
TEST(Live, PriorityOfOwnProcess) {
  auto& control = platform::system_priority_control();
  const uint32_t self = platform::current_pid();
  ASSERT_EQ(control.get_priority(self), platform::PriorityClass::normal);
  ASSERT_TRUE(control.set_priority(self, platform::PriorityClass::below_normal));
  EXPECT_EQ(control.get_priority(self), platform::PriorityClass::below_normal);
  const bool may_raise = control.can_restore(self, platform::PriorityClass::normal);
#ifndef _WIN32
  if (::geteuid() == 0) {
    EXPECT_TRUE(may_raise);
  }
#endif
  EXPECT_EQ(control.set_priority(self, platform::PriorityClass::normal), may_raise);
  EXPECT_EQ(control.get_priority(self),
            may_raise ? platform::PriorityClass::normal : platform::PriorityClass::below_normal);

  const uint32_t gone = 0x7FFFFFF0;
  EXPECT_FALSE(control.start_time(gone));
  EXPECT_FALSE(control.get_priority(gone));
  EXPECT_FALSE(control.set_priority(gone, platform::PriorityClass::below_normal));
  EXPECT_FALSE(control.set_priority(0, platform::PriorityClass::below_normal));
}

TEST(Live, RecordingPriorityFake) {
  platform::RecordingPriorityControl fake;
  fake.processes[10] = {111, platform::PriorityClass::normal, false};
  fake.processes[11] = {222, platform::PriorityClass::normal, true};
  EXPECT_TRUE(fake.set_priority(10, platform::PriorityClass::below_normal));
  EXPECT_FALSE(fake.set_priority(11, platform::PriorityClass::below_normal));
  EXPECT_FALSE(fake.set_priority(12, platform::PriorityClass::below_normal));
  EXPECT_EQ(fake.get_priority(10), platform::PriorityClass::below_normal);
  EXPECT_EQ(fake.get_priority(11), platform::PriorityClass::normal);
  EXPECT_EQ(fake.start_time(11), 222u);
  EXPECT_EQ(fake.calls.size(), 3u);
}

}  // namespace
}  // namespace trovik::logic

namespace trovik::logic {
namespace {

#ifdef _WIN32
// The query plumbing itself, on a counter every Windows (and Wine) has.
TEST(LivePdh, ValueOfAProcessorCounter) {
  auto query = platform::CounterQuery::open();
  ASSERT_TRUE(query);
  auto counter = query->add("\\Processor(_Total)\\% Processor Time");
  ASSERT_NE(counter, 0u);
  ASSERT_TRUE(query->collect());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(query->collect());
  auto v = query->read_value(counter);
  ASSERT_TRUE(v);
  EXPECT_TRUE(in_range(*v, 0, 100)) << *v;
}

TEST(LivePdh, ArrayOfInstances) {
  if (test::running_under_wine()) {
    GTEST_SKIP() << "Wine lacks PdhGetFormattedCounterArrayW (it aborts the process)";
  }
  auto query = platform::CounterQuery::open();
  ASSERT_TRUE(query);
  auto counter = query->add("\\Processor(*)\\% Processor Time");
  ASSERT_NE(counter, 0u);
  query->collect();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  query->collect();
  auto items = query->read_array(counter);
  ASSERT_FALSE(items.empty());
  for (const auto& item : items) EXPECT_TRUE(in_range(item.value, 0, 100)) << item.name;
}
#endif

}  // namespace
}  // namespace trovik::logic
