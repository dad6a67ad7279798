#include "platform/memory.h"

#include <atomic>
#include <chrono>
#include <mutex>

namespace trovik::platform {

namespace {

// Memory goes back at least this often, asked or not: processes coming and
// going leave free space scattered through the arenas (their names and
// command lines, the table's rows), which no limit gives back by itself.
constexpr auto kGiveBackEvery = std::chrono::seconds(60);

std::atomic<bool> give_back_asked{false};

// Whether arena ends are kept small, and whether a large message came since
// the last pass; both change together under the lock.
std::mutex large_lock;
bool ends_small = false;
bool large_since_pass = false;

}  // namespace

void give_back_free_memory_soon() { give_back_asked.store(true, std::memory_order_relaxed); }

void expect_large_frees() {
  std::lock_guard lock(large_lock);
  large_since_pass = true;
  if (!ends_small) {
    ends_small = true;
    keep_arena_ends_small(true);
  }
}

void give_back_free_memory_if_asked() {
  // One caller, the monitor loop: the time needs no lock.
  static auto last = std::chrono::steady_clock::now();
  const auto now = std::chrono::steady_clock::now();
  bool give_back = give_back_asked.exchange(false, std::memory_order_relaxed);
  {
    // A whole pass without a large message: what the last ones held has been
    // freed by now, under the low limit.
    std::lock_guard lock(large_lock);
    if (ends_small && !large_since_pass) {
      ends_small = false;
      keep_arena_ends_small(false);
      give_back = true;
    }
    large_since_pass = false;
  }
  if (give_back || now - last >= kGiveBackEvery) {
    give_back_free_memory();
    last = now;
  }
}

}  // namespace trovik::platform
