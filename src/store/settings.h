// The user's settings. (Filled in by the settings module.)
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace trovik {

struct Settings {};

// The sampling period in milliseconds: 3000 until the settings are first
// applied. Read and written whole, without a lock.
extern std::atomic<uint64_t> sample_interval_ms;

}  // namespace trovik
