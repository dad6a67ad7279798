#include "platform/child.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stop_token>
#include <thread>

#include "fake_tools.h"
#include "platform/process.h"
#include "platform/terminate.h"

namespace trovik::winps {
namespace {

namespace fs = std::filesystem;

using test::FakeTools;

TEST(RunChild, PassesArgumentsAsTheyAre) {
  FakeTools tools;
  tools.answer("powershell", "out", "err", 7);
  // Blanks, quotes, backslashes and empty texts survive the trip.
  const std::vector<std::string> args = {
      "plain", "two words", "quote\"inside", "trailing\\", "back\\\\\"slash", "", "tab\there"};
  auto run = platform::run_child({"powershell.exe", args, {}});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 7u);
  EXPECT_EQ(run->out, "out");
  EXPECT_EQ(run->err, "err");
  auto runs = tools.runs("powershell");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], args);
}

// Programs run at once (as the three startup scripts are) each leave their
// whole record with the fake: the tests that count runs rely on it.
TEST(RunChild, ProgramsRunAtOnceEachLeaveTheirRecord) {
  FakeTools tools;
  tools.answer("powershell", "out");
  constexpr int kRuns = 12;
  std::vector<std::thread> threads;
  for (int i = 0; i < kRuns; ++i) {
    threads.emplace_back([i] {
      EXPECT_TRUE(platform::run_child({"powershell.exe", {"run " + std::to_string(i)}, {}}));
    });
  }
  for (auto& t : threads) t.join();
  std::vector<std::vector<std::string>> expected;
  for (int i = 0; i < kRuns; ++i) expected.push_back({"run " + std::to_string(i)});
  auto runs = tools.runs("powershell");
  std::sort(runs.begin(), runs.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(runs, expected);
}

// A program it started holds the output pipes on: the run still ends with
// the program itself (cmd's start and the tool it opens).
TEST(RunChild, EndsWithTheProgramNotWithWhatItStarted) {
  FakeTools tools;
  tools.answer("powershell", "out", "err", 3);
  tools.set("powershell.child", "60000");
  auto run = platform::run_child({"powershell.exe", {}, {}});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->out, "out");
  EXPECT_EQ(run->err, "err");
  EXPECT_EQ(run->exit_code, 3u);
  EXPECT_FALSE(run->timed_out);
  auto child = tools.wait_for_pid("powershell.child_pid");
  ASSERT_TRUE(child) << "the lingering child never started";
  EXPECT_TRUE(platform::process_running(*child));
  platform::kill_by_pid(*child, 1);
}

// Output larger than the pipe holds arrives whole, also when the program ends
// right after writing it.
TEST(RunChild, LargeOutputArrivesWhole) {
  FakeTools tools;
  std::string big(300'000, 'x');
  for (size_t i = 0; i < big.size(); i += 997) big[i] = '\n';
  tools.answer("powershell", big, std::string(70'000, 'e'));
  auto run = platform::run_child({"powershell.exe", {}, {}});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->out, big);
  EXPECT_EQ(run->err.size(), 70'000u);
}

TEST(RunChild, TimeLimitEndsTheProgram) {
  FakeTools tools;
  tools.answer("powershell", "partial");
  // The limit leaves the program time to start, which under Wine on a loaded
  // machine can take well over the half second that is plenty elsewhere:
  // twice what one whole run takes here and now.
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(platform::run_child({"powershell.exe", {}, {}}));
  const auto start_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - before)
                            .count();
  tools.set("powershell.pid", "");
  tools.set("powershell.sleep", "60000");
  platform::ChildCommand cmd{"powershell.exe", {}, {}};
  cmd.time_limit_ms = static_cast<uint32_t>(500 + 2 * start_ms);
  auto run = platform::run_child(cmd);
  ASSERT_TRUE(run) << run.error();
  EXPECT_TRUE(run->timed_out);
  auto pid = tools.pid_in("powershell.pid");
  ASSERT_TRUE(pid);
  EXPECT_FALSE(platform::process_running(*pid));
}

// A stop (the program ending) ends the program at once, whatever its time
// limit, and the run says it was stopped rather than timed out.
TEST(RunChild, AStopEndsTheProgram) {
  FakeTools tools;
  tools.set("powershell.pid", "");
  tools.set("powershell.sleep", "60000");
  std::stop_source stop;
  platform::ChildCommand cmd{"powershell.exe", {}, {}};
  cmd.time_limit_ms = 600'000;
  cmd.stop = stop.get_token();
  std::thread stopper([&] {
    tools.wait_for_pid("powershell.pid");
    stop.request_stop();
  });
  auto run = platform::run_child(cmd);
  stopper.join();
  ASSERT_TRUE(run) << run.error();
  EXPECT_TRUE(run->stopped);
  EXPECT_FALSE(run->timed_out);
  auto pid = tools.pid_in("powershell.pid");
  ASSERT_TRUE(pid);
  EXPECT_FALSE(platform::process_running(*pid));
}

TEST(RunChild, MissingProgramGivesTheSystemError) {
  auto run = platform::run_child({"no-such-program-anywhere.exe", {}, {}});
  ASSERT_FALSE(run);
  EXPECT_TRUE(run.error().ends_with("(os error 2)")) << run.error();
  EXPECT_FALSE(platform::start_child({"no-such-program-anywhere.exe", {}, {}}));
}

TEST(ResolveProgram, SearchesAbsolutePathEntriesOnly) {
  test::ScopedEnv path(
      "PATH", std::string(".") + test::kPathSep + platform::path_to_utf8(test::fakes_dir()));
  std::string found = platform::resolve_program("powershell.exe");
  EXPECT_EQ(fs::path(platform::utf8_to_path(found)), test::fakes_dir() / "powershell.exe");
  EXPECT_EQ(platform::resolve_program("missing.exe"), "");
  // A name with a folder part is taken as it stands.
  EXPECT_EQ(platform::resolve_program("sub/tool.exe"), "sub/tool.exe");
}

TEST(StartChild, DoesNotWait) {
  FakeTools tools;
  ASSERT_TRUE(platform::start_child({"powershell.exe", {"detached"}, {}}));
  // The child logs its arguments on its own time.
  for (int i = 0; i < 500 && tools.runs("powershell").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(tools.runs("powershell").size(), 1u);
  EXPECT_EQ(tools.runs("powershell")[0], std::vector<std::string>{"detached"});
}

// A program started this way has no console, so nothing of its own (such as
// a console host) stays behind once it is ended: under Wine that would hold
// the test's output open.
TEST(StartChild, StartsNothingBesideTheProgram) {
  FakeTools tools;
  tools.set("powershell.sleep", "60000");
  ASSERT_TRUE(platform::start_child({"powershell.exe", {}, {}}));
  auto pid = tools.wait_for_pid("powershell.pid");
  ASSERT_TRUE(pid) << "the program never started";
  std::vector<std::string> beside;
  for (const auto& p : platform::list_processes()) {
    if (p.parent == *pid) beside.push_back(p.name);
  }
  EXPECT_TRUE(platform::kill_by_pid(*pid, 1));
  EXPECT_EQ(beside, std::vector<std::string>{});
}

#ifndef _WIN32
// Children started without waiting are reaped once they end, a long-lived
// one holding up none started after it.
TEST(StartChild, EndedChildrenLeaveNoZombie) {
  FakeTools tools;
  tools.set("powershell.sleep", "60000");
  ASSERT_TRUE(platform::start_child({"powershell.exe", {}, {}}));
  auto slow = tools.wait_for_pid("powershell.pid");
  ASSERT_TRUE(slow) << "the program never started";
  tools.set("powershell.sleep", "0");
  ASSERT_TRUE(platform::start_child({"powershell.exe", {}, {}}));
  std::optional<uint32_t> quick;
  for (int i = 0; i < 1000 && (!quick || *quick == *slow); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    quick = tools.pid_in("powershell.pid");
  }
  ASSERT_TRUE(quick && *quick != *slow) << "the program never started";
  std::error_code ec;
  const fs::path entry = "/proc/" + std::to_string(*quick);
  for (int i = 0; i < 1000 && fs::exists(entry, ec); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(fs::exists(entry, ec)) << "the ended child is left a zombie";
  EXPECT_TRUE(platform::kill_by_pid(*slow, 1));
}
#endif

}  // namespace
}  // namespace trovik::winps
