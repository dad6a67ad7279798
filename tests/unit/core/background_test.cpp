#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/test_support.h"
#include "core/log.h"
#include "core/runtime.h"

namespace trovik::core {
namespace {

using namespace std::chrono_literals;

constexpr auto kLongWait = std::chrono::seconds(60);

// Counts the calls of one fan-out and how many ran at once.
struct FanOutTally {
  explicit FanOutTally(size_t count) : calls(count) {}
  std::vector<std::atomic<int>> calls;
  std::atomic<int> running{0}, most{0}, on_caller{0};

  void call(size_t i, std::thread::id caller) {
    int now = ++running;
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    if (std::this_thread::get_id() == caller) ++on_caller;
    std::this_thread::sleep_for(2ms);  // time for others to overlap
    ++calls[i];
    --running;
  }
};

TEST(FanOut, EveryItemRunsOnceWithinTheLimit) {
  struct Case {
    size_t count;
    size_t limit;
    int most_at_once;  // a limit of 0 still makes progress, on the caller
  } cases[] = {{0, 4, 0}, {1, 4, 1}, {5, 1, 1}, {6, 0, 1}, {20, 3, 3}, {8, 8, 8}, {3, 10, 3}};
  for (const Case& c : cases) {
    FanOutTally tally(c.count);
    const auto caller = std::this_thread::get_id();
    fan_out(c.count, c.limit, [&](size_t i) { tally.call(i, caller); });
    std::string where = std::to_string(c.count) + " on " + std::to_string(c.limit);
    for (size_t i = 0; i < c.count; ++i) EXPECT_EQ(tally.calls[i], 1) << where << " item " << i;
    EXPECT_LE(tally.most, c.most_at_once) << where;
    EXPECT_EQ(tally.running, 0) << where;
    // With a limit of one, the calling thread does it all.
    if (c.limit <= 1) {
      EXPECT_EQ(tally.on_caller, static_cast<int>(c.count)) << where;
    }
  }
}

TEST(FanOut, AThrowingItemIsACrashAndTheOthersStillRun) {
  test::DataFolder folder;
  open_log();
  std::vector<std::atomic<int>> calls(10);
  fan_out(calls.size(), 4, [&](size_t i) {
    ++calls[i];
    if (i == 3) throw std::runtime_error("item failed");
  });
  close_log();
  for (const auto& n : calls) EXPECT_EQ(n, 1);
  EXPECT_NE(test::read_file(folder.logs() / "trovik.log").find(" CRASH item failed at "),
            std::string::npos);
}

// A body that runs until it is told to stop, and says so.
struct StopCount {
  std::atomic<int> started{0}, stopped{0};

  auto body() {
    return [this](std::stop_token stop) {
      ++started;
      while (sleep_unless_stopped(stop, kLongWait)) {
      }
      ++stopped;
    };
  }
};

TEST(BackgroundWork, StopEndsAndJoinsEveryBodyAndRefusesNewOnes) {
  StopCount count;
  BackgroundWork work;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(work.start(count.body()));
  EXPECT_EQ(work.running(), 3u);
  EXPECT_TRUE(work.stop(kLongWait));
  EXPECT_EQ(work.running(), 0u);
  EXPECT_EQ(count.stopped, 3);
  // Once stopping, a body never runs.
  auto late = work.start(count.body());
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "the program is ending");
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(count.started, 3);
}

TEST(BackgroundWork, ABodyThatDoesNotStopOutlastsTheGraceAndTheOwnerWaits) {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false, ended = false;
  {
    BackgroundWork work;
    ASSERT_TRUE(work.start([&](std::stop_token) {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return open; });
      ended = true;
    }));
    EXPECT_FALSE(work.stop(20ms));
    EXPECT_EQ(work.running(), 1u);
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }  // the owner's end joins it
  std::lock_guard lock(mutex);
  EXPECT_TRUE(ended);
}

TEST(BackgroundWork, EndedBodiesLetGoOfWhatTheyCapturedAndAThrowIsACrash) {
  test::DataFolder folder;
  open_log();
  auto held = std::make_shared<int>(0);
  {
    BackgroundWork work;
    ASSERT_TRUE(work.start([held](std::stop_token) { throw std::runtime_error("body failed"); }));
    for (auto end = std::chrono::steady_clock::now() + kLongWait;
         work.running() > 0 && std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(work.running(), 0u);
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_TRUE(work.stop(0ms));
  }
  close_log();
  EXPECT_NE(test::read_file(folder.logs() / "trovik.log").find(" CRASH body failed at "),
            std::string::npos);
}

TEST(SleepUnlessStopped, SleepsTheTimeOrEndsWhenStopped) {
  EXPECT_TRUE(sleep_unless_stopped(std::stop_token(), 1ms));  // a token that never stops
  std::atomic<int> whole{0}, cut{0};
  std::atomic<bool> slept{false};
  {
    BackgroundWork work;
    ASSERT_TRUE(work.start([&](std::stop_token stop) {
      if (sleep_unless_stopped(stop, 1ms)) ++whole;
      slept = true;
      if (!sleep_unless_stopped(stop, kLongWait)) ++cut;
      if (!sleep_unless_stopped(stop, kLongWait)) ++cut;  // already stopped
    }));
    while (!slept) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(work.stop(kLongWait / 2));
  }
  EXPECT_EQ(whole, 1);
  EXPECT_EQ(cut, 2);
}

}  // namespace
}  // namespace trovik::core
