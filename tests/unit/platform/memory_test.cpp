#include "platform/memory.h"

#include <gtest/gtest.h>

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "common/child_process.h"

namespace trovik::platform {
namespace {

constexpr size_t kMiB = 1024 * 1024;

// On a thread of its own, as a worker of the program is, holds five blocks
// of 1 MiB at once, then frees them: how much of the arenas' memory the
// frees gave back to the system.
size_t given_back_by_a_worker() {
  size_t given_back = 0;
  std::thread([&] {
    // Made first: a buffer between the blocks would keep them apart.
    std::vector<void*> blocks;
    blocks.reserve(5);
    for (int i = 0; i < 5; ++i) {
      blocks.push_back(std::malloc(kMiB));
      std::memset(blocks.back(), 1, kMiB);
    }
    const size_t held = mallinfo2().arena;
    for (void* block : blocks) std::free(block);
    const size_t after = mallinfo2().arena;
    given_back = held > after ? held - after : 0;
  }).join();
  return given_back;
}

// Everyday, a worker's freed blocks stay at its arena's end to be used
// again; after a large message they go back as they are freed, until a
// whole pass of the monitor has come without one. The number of steps that
// went otherwise.
int steps_gone_wrong() {
  tune_allocator();
  const struct {
    const char* step;
    void (*before)();
    bool given_back;
  } steps[] = {
      {"everyday", [] {}, false},
      {"a large message", [] { expect_large_frees(); }, true},
      {"the pass after it", [] { give_back_free_memory_if_asked(); }, true},
      {"a pass without one", [] { give_back_free_memory_if_asked(); }, false},
      {"another large message", [] { expect_large_frees(); }, true},
  };
  int wrong = 0;
  for (const auto& s : steps) {
    s.before();
    const size_t back = given_back_by_a_worker();
    if ((back >= 3 * kMiB) != s.given_back) {
      std::fprintf(stderr, "%s: %zu bytes given back\n", s.step, back);
      ++wrong;
    }
  }
  return wrong;
}

TROVIK_FRESH_BODY(arena_steps) { return std::to_string(steps_gone_wrong()); }

// In a process of its own, whose arenas no other test has used.
TEST(AllocatorLimits, ArenaEndsAreSmallOnlyWhileLargeMessagesCome) {
  const test::FreshRun run = test::run_fresh("arena_steps", "", std::nullopt);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.answer, "0");  // steps gone wrong; each is named on the run's error output
}

}  // namespace
}  // namespace trovik::platform
#endif
