// Ending the program: exit_process ends at once with its code, whatever other
// threads are doing and whatever the libraries would run on the way out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/test_support.h"
#include "core/log.h"
#include "platform/child.h"
#include "platform/env.h"
#include "platform/paths.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace trovik::core {
namespace {

constexpr const char* kChildVariable = "TVK_EXIT_CHILD";

#ifdef _WIN32
// Stands for a library whose clean-up on the way out waits on a lock that a
// thread held when ExitProcess ended it: once armed, the clean-up of this
// fiber-local slot (run by ExitProcess for the thread that ends the process)
// never returns. TerminateProcess runs no clean-up.
void NTAPI wait_forever(PVOID value) {
  if (value) Sleep(INFINITE);
}

void arm_exit_trap() {
  DWORD slot = FlsAlloc(wait_forever);
  ASSERT_NE(slot, FLS_OUT_OF_INDEXES);
  FlsSetValue(slot, reinterpret_cast<PVOID>(1));
}
#endif

// Run only as the child of the test below (disabled, so that no listing of
// the tests shows it as skipped).
TEST(ExitProcessChild, DISABLED_EndsWithItsCode) {
  if (!platform::get_env(kChildVariable))
    GTEST_SKIP() << "runs as the child of ExitProcess.EndsAtOnceWithItsCode";
#ifdef _WIN32
  arm_exit_trap();
#endif
  // A thread that is never joined and never stops.
  std::thread([] {
    std::atomic<uint64_t> spins{0};
    for (;;) ++spins;
  }).detach();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  open_log();
  write_log("INFO", "written before the end");
  exit_process(42);
}

TEST(ExitProcess, EndsAtOnceWithItsCode) {
  auto exe = platform::current_exe();
  ASSERT_TRUE(exe);
  test::TempDir local;
  platform::ChildCommand cmd{
      .program = platform::path_to_utf8(*exe),
      .args = {"--gtest_also_run_disabled_tests",
               "--gtest_filter=ExitProcessChild.DISABLED_EndsWithItsCode"},
      .env = {{kChildVariable, "1"}, {"LOCALAPPDATA", platform::path_to_utf8(local.path())}},
      .time_limit_ms = 20'000};
  auto run = platform::run_child(cmd);
  ASSERT_TRUE(run) << run.error();
  EXPECT_FALSE(run->timed_out) << "the child hung on its way out";
  EXPECT_EQ(run->exit_code, 42u) << run->out << run->err;
  std::string log = test::read_file(local / "Trovik" / "logs" / "trovik.log");
  EXPECT_NE(log.find(" INFO written before the end\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace trovik::core
