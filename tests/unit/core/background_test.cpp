#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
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

TEST(FanOut, EveryItemRunsOnce) {
  for (size_t count : {0u, 1u, 5u, 20u}) {
    FanOutTally tally(count);
    const auto caller = std::this_thread::get_id();
    Panics panics = fan_out(count, [&](size_t i) { tally.call(i, caller); });
    std::string where = std::to_string(count) + " items";
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(tally.calls[i], 1) << where << " item " << i;
    EXPECT_LE(tally.most, static_cast<int>(count)) << where;
    EXPECT_EQ(tally.running, 0) << where;
    EXPECT_EQ(panics.size(), count) << where;
    // A single item runs on the calling thread.
    if (count == 1) {
      EXPECT_EQ(tally.on_caller, 1);
    }
  }
}

// The callers' deadlines start with each item, so every item must be under
// way at once, not queued behind the others.
TEST(FanOut, EveryItemRunsAtTheSameTime) {
  constexpr size_t kItems = 8;
  std::mutex mutex;
  std::condition_variable changed;
  size_t arrived = 0;
  std::atomic<int> met{0};
  Panics panics = fan_out(kItems, [&](size_t) {
    std::unique_lock lock(mutex);
    ++arrived;
    changed.notify_all();
    if (changed.wait_for(lock, kLongWait, [&] { return arrived == kItems; })) ++met;
  });
  EXPECT_EQ(met, static_cast<int>(kItems));
  EXPECT_EQ(std::count(panics.begin(), panics.end(), nullptr), static_cast<long>(kItems));
}

std::string message_of(const std::exception_ptr& panic) {
  try {
    std::rethrow_exception(panic);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "";
  }
}

TEST(FanOut, ThrowingItemsComeBackToTheCallerAndTheOthersStillRun) {
  test::DataFolder folder;
  open_log();
  std::vector<std::atomic<int>> calls(10);
  Panics panics = fan_out(calls.size(), [&](size_t i) {
    ++calls[i];
    // The later index throws first: the first in index order is the one
    // that fails the caller.
    if (i == 7) throw std::runtime_error("item 7 failed");
    if (i == 3) {
      std::this_thread::sleep_for(5ms);
      throw std::runtime_error("item 3 failed");
    }
  });
  std::string before = test::read_file(folder.logs() / "trovik.log");
  // As a command body that fails with its items' first panic.
  auto answer = run_guarded(12, [&]() -> Result<Json> {
    rethrow_first(panics);
    return Json();
  });
  close_log();
  for (const auto& n : calls) EXPECT_EQ(n, 1);
  ASSERT_EQ(panics.size(), calls.size());
  for (size_t i = 0; i < panics.size(); ++i) {
    EXPECT_EQ(panics[i] != nullptr, i == 3 || i == 7) << i;
  }
  EXPECT_EQ(message_of(panics[7]), "item 7 failed");
  // Nothing went to the crash handler until the caller handed it on, once.
  EXPECT_EQ(before.find(" CRASH "), std::string::npos) << before;
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), R"(task 12 panicked with message "item 3 failed")");
  std::string log = test::read_file(folder.logs() / "trovik.log");
  EXPECT_NE(log.find(" CRASH item 3 failed at "), std::string::npos) << log;
  EXPECT_EQ(log.find(" CRASH item 7 failed"), std::string::npos) << log;
  // Nothing to throw when no item panicked.
  EXPECT_NO_THROW(rethrow_first(Panics(3)));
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

TEST(BackgroundWork, AHandleWaitsForItsBodyToEndHoweverItEnds) {
  test::DataFolder folder;
  open_log();
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  auto held = std::make_shared<int>(0);
  // What the waiting body captured takes a while to go, and is gone before
  // its wait ends.
  std::atomic<bool> released{false};
  std::shared_ptr<int> slow(new int(0), [&released](int* p) {
    std::this_thread::sleep_for(20ms);
    delete p;
    released = true;
  });
  BackgroundWork work;
  auto waits = work.start([&, held, slow = std::move(slow)](std::stop_token) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return open; });
  });
  auto throws = work.start([held](std::stop_token) { throw std::runtime_error("body failed"); });
  ASSERT_TRUE(waits);
  ASSERT_TRUE(throws);
  // A body that panicked has ended too (its crash is handled).
  throws->wait();
  EXPECT_TRUE(throws->wait_for(0ms));

  // Still running: a wait runs out, or ends at a stop without the body.
  EXPECT_FALSE(waits->wait_for(1ms));
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(waits->wait_for(kLongWait, stop.get_token()));
  {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
  WorkHandle copy = *waits;
  copy.wait();
  // Ended: counted out and let go of what it captured.
  EXPECT_EQ(work.running(), 0u);
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_TRUE(released);
  EXPECT_TRUE(waits->wait_for(0ms, stop.get_token()));
  EXPECT_TRUE(work.stop(0ms));
  close_log();
  EXPECT_NE(test::read_file(folder.logs() / "trovik.log").find(" CRASH body failed at "),
            std::string::npos);

  // No body: nothing to wait for.
  WorkHandle none;
  none.wait();
  EXPECT_TRUE(none.wait_for(kLongWait, stop.get_token()));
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
