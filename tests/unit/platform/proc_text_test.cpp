// The /proc parsers over captured files.
#ifndef _WIN32
#include "platform/linux/proc_text.h"

#include <gtest/gtest.h>

#include "base/lines.h"
#include "common/test_support.h"

namespace trovik::platform::linux_files {
namespace {

std::string proc_fixture(const std::string& name) {
  return test::read_file(test::fixture("proc/" + name));
}

TEST(ProcStat, NameEndsAtTheLastParenthesis) {
  auto s = parse_proc_stat(proc_fixture("stat_odd_name.txt"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->name, "Web Content) (x");
  EXPECT_EQ(s->parent, 1200u);
  EXPECT_EQ(s->flags, 4194560u);
  EXPECT_EQ(s->user_ticks, 1500u);
  EXPECT_EQ(s->system_ticks, 250u);
  EXPECT_EQ(s->start_ticks, 987654u);  // after a negative nice value
  EXPECT_EQ(s->resident_pages, 51200u);
}

TEST(ProcStat, KernelThreadAndBrokenRecords) {
  auto kthread = parse_proc_stat(proc_fixture("stat_kthread.txt"));
  ASSERT_TRUE(kthread);
  EXPECT_EQ(kthread->name, "kthreadd");
  EXPECT_NE(kthread->flags & 0x00200000u, 0u);
  for (const char* broken : {"", "12 (cut", "12 cut) S 1", "12 (short) S 1 2 3",
                             "12 (x) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 5 0 z"}) {
    EXPECT_FALSE(parse_proc_stat(broken)) << broken;
  }
}

// The state and start time are what the running check and the priority
// module's start-time check read from the same parse.
TEST(ProcStat, StateAndStartTime) {
  struct Case {
    const char* file;
    char state;
    uint64_t start_ticks;
  };
  const Case cases[] = {
      {"stat_odd_name.txt", 'S', 987654},  // the state follows a name holding ") ("
      {"stat_kthread.txt", 'S', 12},
      {"stat_zombie.txt", 'Z', 1100048},  // no memory left, still a record
  };
  for (const auto& c : cases) {
    auto s = parse_proc_stat(proc_fixture(c.file));
    ASSERT_TRUE(s) << c.file;
    EXPECT_EQ(s->state, c.state) << c.file;
    EXPECT_EQ(s->start_ticks, c.start_ticks) << c.file;
  }
}

TEST(ProcCpuTimes, ProcessorsStayAtTheirNumberWhenOneIsOffline) {
  CpuTimes t = parse_cpu_times(proc_fixture("stat_cpu_offline.txt"));
  // busy: user nice system irq softirq steal; total adds idle and iowait.
  EXPECT_EQ(t.all.busy, 6450u);
  EXPECT_EQ(t.all.total, 36950u);
  ASSERT_EQ(t.cores.size(), 4u);
  EXPECT_EQ(t.cores[0].busy, 1635u);
  EXPECT_EQ(t.cores[1].total, 0u);  // cpu1 is offline
  EXPECT_EQ(t.cores[2].busy, 2370u);
  EXPECT_EQ(t.cores[3].total, 17645u);
}

TEST(ProcForkCount, TheProcessesLineOfStat) {
  EXPECT_EQ(parse_fork_count(proc_fixture("stat_cpu_offline.txt")), 45678u);
  for (const char* broken :
       {"", "cpu  1 2 3\nprocs_running 3\n", "processes\n", "processes x\n", "processes 12x\n"}) {
    EXPECT_EQ(parse_fork_count(broken), std::nullopt) << broken;
  }
  const auto real = test::read_file("/proc/stat");
  EXPECT_TRUE(parse_fork_count(real)) << real;
}

TEST(ProcMeminfo, AvailableFromTheKernelOrFromFreeAndCaches) {
  MemoryStatus now = parse_meminfo(proc_fixture("meminfo.txt"));
  EXPECT_EQ(now.total, 24682132ull * 1024);
  EXPECT_EQ(now.available, 16838612ull * 1024);
  EXPECT_EQ(now.swap_used, 0u);

  MemoryStatus old = parse_meminfo(proc_fixture("meminfo_old_kernel.txt"));
  EXPECT_EQ(old.total, 2048000ull * 1024);
  EXPECT_EQ(old.available, (512000ull + 100000 + 300000) * 1024);
  EXPECT_EQ(old.swap_total, 1024000ull * 1024);
  EXPECT_EQ(old.swap_used, 256000ull * 1024);
}

TEST(ProcNetDev, BytesEachWayLoopbackLeftOut) {
  auto nets = parse_net_dev(proc_fixture("net_dev.txt"));
  ASSERT_EQ(nets.size(), 2u);
  EXPECT_EQ(nets[0].name, "eth0");  // no blank after the colon
  EXPECT_EQ(nets[0].received, 1234567890u);
  EXPECT_EQ(nets[0].sent, 987654321u);
  EXPECT_EQ(nets[1].name, "wlp2s0");
  EXPECT_EQ(nets[1].sent, 7000u);
}

TEST(ProcDiskstats, NamedFieldsOfOldAndNewKernels) {
  auto disks = parse_diskstats(proc_fixture("diskstats.txt"));
  ASSERT_EQ(disks.size(), 4u);  // the short sdb line is skipped
  EXPECT_EQ(disks[1].name, "nvme0n1");
  EXPECT_EQ(disks[1].reads, 120000u);
  EXPECT_EQ(disks[1].read_ms, 45000u);
  EXPECT_EQ(disks[1].writes, 80000u);
  EXPECT_EQ(disks[1].write_ms, 60000u);
  EXPECT_EQ(disks[1].io_ms, 70000u);
  EXPECT_EQ(disks[3].name, "sda");  // eleven statistics only
  EXPECT_EQ(disks[3].io_ms, 3000u);
}

// The arguments joined by blanks as valid UTF-8, cut at a character's start
// no later than the bound (8 bytes here); a text cut short keeps the blanks
// of empty arguments at its end, which may be followed by more.
TEST(ProcCmdline, JoinedAndCutAtACharacter) {
  using namespace std::string_literals;
  struct Case {
    std::string raw;
    bool whole;
    std::string joined;
  };
  const std::string e_acute = "\xC3\xA9";
  const std::string smile = "\xF0\x9F\x98\x80";
  const std::string fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"ls\0a b\0"s, true, "ls a b"},
      {"a\0\0b\0\0\0"s, true, "a  b"},
      {"a\0\0b\0\0\0"s, false, "a  b   "},
      {"\0\0"s, true, ""},
      {"", true, ""},
      {"abcdefgh\0ij"s, false, "abcdefgh"},
      {"abcdefg" + e_acute, true, "abcdefg"},                 // across the cut
      {"abcdef" + e_acute + "x", false, "abcdef" + e_acute},  // up to it
      {"abcd" + smile + "x", false, "abcd" + smile},
      {"abcde" + smile, true, "abcde"},
      {"a\xFF\0b"s, true, "a" + fffd + " b"},
      {"abcde\xFF", true, "abcde" + fffd},
      {"abcdef\xFF", true, "abcdef"},     // its U+FFFD would pass the bound
      {"ab\xE2\x82", true, "ab" + fffd},  // a character cut short by the process
      {"ab\xE2\x82\0c"s, true, "ab" + fffd + " c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(joined_command_line(c.raw, c.whole, 8), c.joined) << c.raw << " whole " << c.whole;
  }
}

TEST(NextLine, EveryLineOnceWithOrWithoutTheLastLineFeed) {
  struct Case {
    std::string_view text;
    std::vector<std::string_view> lines;
  };
  const Case cases[] = {
      {"", {}}, {"\n", {""}}, {"a", {"a"}}, {"a\n", {"a"}}, {"a\n\nb", {"a", "", "b"}}};
  for (const auto& c : cases) {
    std::vector<std::string_view> got;
    for (std::string_view line, rest = c.text; next_line(rest, line);) got.push_back(line);
    EXPECT_EQ(got, c.lines) << c.text;
  }
}

}  // namespace
}  // namespace trovik::platform::linux_files
#endif
