#include <malloc.h>
#include <unistd.h>

#include "platform/memory.h"

namespace trovik::platform {

namespace {

constexpr int kMappedFrom = 128 * 1024;
constexpr int kTrimAbove = 128 * 1024;
constexpr long kArenasPerCore = 2;

}  // namespace

void tune_allocator() {
  // Fixed thresholds: glibc then never raises them after a large free.
  ::mallopt(M_MMAP_THRESHOLD, kMappedFrom);
  ::mallopt(M_TRIM_THRESHOLD, kTrimAbove);
  long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
  ::mallopt(M_ARENA_MAX, static_cast<int>(kArenasPerCore * (cores > 0 ? cores : 1)));
}

void give_back_free_memory() { ::malloc_trim(0); }

}  // namespace trovik::platform
