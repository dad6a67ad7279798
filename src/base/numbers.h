// Counters and byte figures that must never wrap: sums stop at the largest
// value, differences at zero, measured rates become whole bytes.
#pragma once

#include <cstdint>

namespace trovik {

inline constexpr uint64_t kKiB = 1024;
inline constexpr uint64_t kMiB = 1024 * kKiB;
inline constexpr uint64_t kGiB = 1024 * kMiB;
inline constexpr uint64_t kDaySecs = 86'400;
inline constexpr uint64_t kWeekSecs = 7 * kDaySecs;

inline constexpr uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

inline constexpr uint32_t saturating_add32(uint32_t a, uint32_t b) {
  return b > UINT32_MAX - a ? UINT32_MAX : a + b;
}

// a - b, or 0 when b is not below a (a clock or counter that went back).
inline constexpr uint64_t saturating_sub(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

// Toward zero, negative and not-a-number as 0, too large as the largest value.
inline uint64_t whole_bytes(double v) {
  if (!(v > 0)) return 0;
  return v >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(v);
}

}  // namespace trovik
