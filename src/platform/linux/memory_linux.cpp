#include <malloc.h>
#include <unistd.h>

#include "platform/memory.h"

namespace trovik::platform {

namespace {

// Blocks this large and larger are mapped on their own and unmapped when
// freed. Everyday blocks stay well below it (the state file's text is about
// 1 MB, an app list 0.1 to 0.25 MB): mapping each of those afresh costs a
// system call, page faults and, when unmapped, a flush of every core's
// address cache, many times what the call itself costs.
constexpr int kMappedFrom = 4 * 1024 * 1024;
// Free space at an arena's end is given back once it passes this, so that an
// everyday call's blocks are used again rather than got afresh each time.
constexpr int kTrimAbove = 8 * 1024 * 1024;
// The same while large messages are handled. Freeing is all that gives back
// the end of another thread's arena (malloc_trim reaches only the free space
// inside it), so each worker that held a few such blocks at once would
// otherwise keep up to kTrimAbove for good.
constexpr int kTrimAboveForLargeCalls = 1024 * 1024;
constexpr long kArenasPerCore = 2;

}  // namespace

void tune_allocator() {
  // Fixed limits: glibc then never raises them after a large free.
  ::mallopt(M_MMAP_THRESHOLD, kMappedFrom);
  ::mallopt(M_TRIM_THRESHOLD, kTrimAbove);
  long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
  ::mallopt(M_ARENA_MAX, static_cast<int>(kArenasPerCore * (cores > 0 ? cores : 1)));
}

void give_back_free_memory() { ::malloc_trim(0); }

void keep_arena_ends_small(bool small) {
  ::mallopt(M_TRIM_THRESHOLD, small ? kTrimAboveForLargeCalls : kTrimAbove);
}

}  // namespace trovik::platform
