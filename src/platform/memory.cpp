#include "platform/memory.h"

#include <atomic>

namespace trovik::platform {

namespace {

std::atomic<bool> give_back_asked{false};

}  // namespace

void give_back_free_memory_soon() { give_back_asked.store(true, std::memory_order_relaxed); }

void give_back_free_memory_if_asked() {
  if (give_back_asked.exchange(false, std::memory_order_relaxed)) give_back_free_memory();
}

}  // namespace trovik::platform
