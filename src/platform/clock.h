// The system clock.
#pragma once

#include <cstdint>

namespace trovik::platform {

// The precise system time as 100-nanosecond intervals since 1601-01-01 UTC
// (a Windows FILETIME); 0 for any time before 1601.
uint64_t system_time_filetime();

// Milliseconds of a steady clock that never goes back.
uint64_t monotonic_millis();

}  // namespace trovik::platform
