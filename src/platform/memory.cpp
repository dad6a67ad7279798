#include "platform/memory.h"

#include <atomic>
#include <chrono>

namespace trovik::platform {

namespace {

// Memory goes back at least this often, asked or not: processes coming and
// going leave free space scattered through the arenas (their names and
// command lines, the table's rows), which no limit gives back by itself.
constexpr auto kGiveBackEvery = std::chrono::seconds(60);

std::atomic<bool> give_back_asked{false};

}  // namespace

void give_back_free_memory_soon() { give_back_asked.store(true, std::memory_order_relaxed); }

void give_back_free_memory_if_asked() {
  // One caller, the monitor loop: the time needs no lock.
  static auto last = std::chrono::steady_clock::now();
  const auto now = std::chrono::steady_clock::now();
  if (give_back_asked.exchange(false, std::memory_order_relaxed) || now - last >= kGiveBackEvery) {
    give_back_free_memory();
    last = now;
  }
}

}  // namespace trovik::platform
