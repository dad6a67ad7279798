// The real sources on the machine the tests run on (Linux, or Windows under
// Wine).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#endif

#include "base/utf8.h"
#include "common/test_support.h"
#include "logic/fakes.h"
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

#ifndef _WIN32
// Writes `size` bytes of fresh pages to `path` when told on `go`, then uses
// enough processor time that no clock tick can miss it, and says so on
// `done`; ends when `go` closes. Only system calls: a forked copy of the test
// has none of its threads.
[[noreturn]] void write_when_told(int go, int done, const char* path,
                                  const std::vector<char>& block, size_t size) {
  char c = 0;
  if (::read(go, &c, 1) != 1) std::_Exit(1);
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  for (size_t n = 0; n < size; n += block.size()) {
    if (fd < 0 || ::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
      std::_Exit(2);
    }
  }
  auto cpu_ms = [] {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
  };
  for (const int64_t start = cpu_ms(); cpu_ms() - start < 60;) {
  }
  if (::write(done, "d", 1) != 1) std::_Exit(3);
  while (::read(go, &c, 1) > 0) {
  }
  std::_Exit(0);
}

// A real process that was quiet for passes, so that its counters were last
// read long ago, and then writes and runs: the pass that reads its counters
// for the processor time it used shows that pass's rate, not the bytes spread
// over the quiet spell. Passes 3 s apart on a scripted clock.
TEST(Live, WriterAfterAQuietSpellShowsItsRate) {
  test::TempDir dir;
  const std::string path = (dir / "written").string();
  const std::vector<char> block(1 << 20, 'x');
  constexpr size_t kBytes = 6 << 20;  // 2 MiB a second over one pass
  int go[2];
  int done[2];
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Its copy of the writing end would keep `go` open after the test closes it.
    ::close(go[1]);
    ::close(done[0]);
    write_when_told(go[0], done[1], path.c_str(), block, kBytes);
  }
  ::close(go[0]);
  ::close(done[1]);
  struct Ending {
    int go, done;
    pid_t child;
    ~Ending() {
      ::close(go);
      ::close(done);
      ::waitpid(child, nullptr, 0);
    }
  } ending{go[1], done[0], child};

  auto clock = std::make_shared<test::FakeClock>();
  MonitorState m =
      build_monitor_state(os_system_source(), std::make_shared<test::FakeCounters>(), clock);
  auto step = [&] {
    clock->advance(3000);
    sample_system(m);
    return find_process(m.system, static_cast<uint32_t>(child));
  };
  // Quiet passes until its counters have gone unread for two passes.
  const ProcessRecord* rec = nullptr;
  for (int i = 0; i < 20 && !(rec && rec->io_read_at_ms + 6000 <= clock->mono); ++i) rec = step();
  ASSERT_TRUE(rec);
  if (rec->io_read_at_ms + 6000 > clock->mono) {
    GTEST_SKIP() << "the table reads this quiet process's counters every pass";
  }
  const uint64_t before = rec->entry.write_bytes;
  ASSERT_EQ(::write(go[1], "w", 1), 1);
  pollfd wait{done[0], POLLIN, 0};
  ASSERT_EQ(::poll(&wait, 1, 120'000), 1) << "the child never wrote";
  rec = step();
  ASSERT_TRUE(rec);
  const uint64_t written = rec->entry.write_bytes - before;
  if (written == 0) GTEST_SKIP() << "this file system counts no bytes written to it";
  EXPECT_GE(written, kBytes);
  const ProcessSample* shown = nullptr;
  for (const auto& p : m.proc_samples) {
    if (p.pid == static_cast<uint32_t>(child)) shown = &p;
  }
  ASSERT_TRUE(shown);
  EXPECT_DOUBLE_EQ(shown->disk_bps, static_cast<double>(written) / 3.0);
}
#endif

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
// A child whose command line is longer than what is kept, started suspended
// so that it runs none of its own code: its arguments come back joined and
// cut to their first kMostCommandLineBytes, before the character across.
TEST(LiveWindows, LongCommandLineIsCut) {
  const auto exe = platform::current_exe();
  ASSERT_TRUE(exe);
  std::vector<std::string> args = {platform::path_to_utf8(*exe), "--gtest_list_tests", "two words"};
  std::string want = args[0] + " " + args[1] + " " + args[2] + " ";
  want.resize(platform::kMostCommandLineBytes - 1, 'x');
  // An argument runs on past the bound, with a character across it.
  args.push_back(want.substr(args[0].size() + args[1].size() + args[2].size() + 3) + "\u00e9" +
                 std::string(20000, 'y'));
  args.push_back("more");
  std::wstring line;
  for (const auto& a : args) {
    line += (line.empty() ? L"\"" : L" \"") + platform::utf8_to_path(a).native() + L"\"";
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                             nullptr, nullptr, &si, &pi));
  const platform::ProcessDetails d =
      platform::read_process_details(pi.dwProcessId, {false, true, false});
  TerminateProcess(pi.hProcess, 0);
  WaitForSingleObject(pi.hProcess, 120'000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  EXPECT_EQ(d.cmd, want);
}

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
