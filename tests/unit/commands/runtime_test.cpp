/*
 * Exercises the thread pool, the task id counter and the panic text. The pool tests submit jobs
 * that block inside a shared gate, so the test can hold them in flight, look at the thread count,
 * then open the gate and wait for the finished count. Each gate is declared before its pool and so
 * outlives it, because the jobs capture it by reference. The remaining tests call plain functions
 * and compare their results.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "calls.h"
#include "common/test_support.h"
#include "core/log.h"
#include "core/runtime.h"

namespace trovik::commands {
namespace {

using namespace std::chrono_literals;

// Counts jobs in flight and holds them until opened.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int running = 0, most = 0, done = 0;

  // The wait gives up the mutex, so several jobs can be inside at once and the peak in most is
  // real. The deadline lets a job leave even if a failed assertion skips release(), so the pool's
  // end does not hang.
  void job() {
    std::unique_lock lock(mutex);
    most = std::max(most, ++running);
    changed.notify_all();
    changed.wait_for(lock, test::kDeadline, [&] { return open; });
    --running, ++done;
    changed.notify_all();
  }
  // The predicate runs with the mutex held, so it may read the plain counters. False means the
  // deadline passed first.
  template <class Pred>
  bool wait_until(Pred pred) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, test::kDeadline, pred);
  }
  // Nothing closes the gate again, so jobs that arrive later pass straight through.
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

TEST(ThreadPool, JobsBeyondTheCapWaitAndAllRun) {
  Gate gate;
  core::ThreadPool pool(2, 10ms);
  for (int i = 0; i < 5; ++i) pool.submit([&] { gate.job(); });
  ASSERT_TRUE(gate.wait_until([&] { return gate.running == 2; }));
  EXPECT_EQ(pool.threads(), 2u);
  gate.release();
  ASSERT_TRUE(gate.wait_until([&] { return gate.done == 5; }));
  // The other three jobs ran only after the release, and the peak still shows no more than two
  // together.
  EXPECT_EQ(gate.most, 2);
}

TEST(ThreadPool, GrowsUnderLoadAndIdleThreadsEnd) {
  Gate gate;
  core::ThreadPool pool(512, 1ms);
  for (int i = 0; i < 40; ++i) pool.submit([&] { gate.job(); });
  ASSERT_TRUE(gate.wait_until([&] { return gate.running == 40; }));
  gate.release();
  ASSERT_TRUE(gate.wait_until([&] { return gate.done == 40; }));
  // A thread's end does not signal the gate, so the count is polled until it drops or the deadline
  // passes.
  for (auto end = std::chrono::steady_clock::now() + test::kDeadline;
       pool.threads() > 0 && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(pool.threads(), 0u);
  // A pool whose threads have ended starts new ones.
  std::atomic<bool> ran{false};
  // The flag is set before the gate counts the job, so a count of 41 implies that it ran.
  pool.submit([&] { ran = true, gate.job(); });
  ASSERT_TRUE(gate.wait_until([&] { return gate.done == 41; }));
  EXPECT_TRUE(ran);
}

// Its end runs what is queued and joins every thread, so nothing of it runs
// after the state its jobs use is gone.
TEST(ThreadPool, ItsEndWaitsForQueuedJobsAndJoinsItsThreads) {
  std::atomic<int> done{0};
  {
    core::ThreadPool pool(2, std::nullopt);
    for (int i = 0; i < 6; ++i) {
      pool.submit([&] {
        std::this_thread::sleep_for(5ms);
        ++done;
      });
    }
  }
  EXPECT_EQ(done.load(), 6);
}

TEST(ThreadPool, AThrowingJobIsCaughtAndTheThreadGoesOn) {
  test::DataFolder folder;
  core::open_log();
  Gate gate;
  {
    core::ThreadPool pool(1, 10ms);
    pool.submit([] { throw std::runtime_error("job failed"); });
    pool.submit([&] { gate.job(); });
    // Opened before the wait, as the cap of one leaves no other thread to help. The throwing job
    // never enters the gate, so the expected count is 1.
    gate.release();
    ASSERT_TRUE(gate.wait_until([&] { return gate.done == 1; }));
  }
  core::close_log();
  EXPECT_NE(test::read_file(folder.logs() / "trovik.log").find(" CRASH job failed at "),
            std::string::npos);
}

TEST(Runtime, TaskIdsAreUniqueAcrossThreads) {
  // Sized up front, so the references handed to the threads stay valid, and each thread fills its
  // own list without a lock.
  std::vector<std::vector<uint64_t>> seen(8);
  std::vector<std::thread> threads;
  for (auto& ids : seen) {
    threads.emplace_back([&ids] {
      for (int i = 0; i < 1000; ++i) ids.push_back(core::next_task_id());
    });
  }
  for (auto& t : threads) t.join();
  std::set<uint64_t> all;
  for (const auto& ids : seen) {
    // Sorting alone would accept equal neighbours; the set of 8 x 1000 ids is what proves there
    // are no duplicates.
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    all.insert(ids.begin(), ids.end());
  }
  EXPECT_EQ(all.size(), 8000u);
  EXPECT_GT(*all.begin(), 0u);
}

TEST(Runtime, PanicTextQuotesLikeADebugString) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\Users", R"("C:\\Users")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("nul\0", 4), R"("nul\0")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"\xC2\x85", R"("\u{85}")"},                                   // a C1 control
      {"caf\xC3\xA9 \xE2\x9C\x93", "\"caf\xC3\xA9 \xE2\x9C\x93\""},  // printable text stays
      {"bad\xFF", "\"bad\xEF\xBF\xBD\""},  // ill-formed bytes become U+FFFD
      {"it's", R"("it's")"},
  };
  for (const Case& c : cases) EXPECT_EQ(core::debug_quoted(c.in), c.out) << c.in;

  // The location appears in neither text, and without a message the quoted part is dropped
  // altogether.
  EXPECT_EQ(core::panic_text(12, core::PanicInfo{true, "boom", "x.cpp:1"}),
            R"(task 12 panicked with message "boom")");
  EXPECT_EQ(core::panic_text(3, core::PanicInfo{false, "", "x.cpp:1"}), "task 3 panicked");
}

}  // namespace
}  // namespace trovik::commands
