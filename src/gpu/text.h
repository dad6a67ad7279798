// The wording helpers of the graphics checks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace trovik::gpu {

// A percentage or other figure with no decimals, to the nearest (ties to even).
std::string whole_number_text(double value);

// A share in percent as the texts print it: a whole number, no sign.
inline std::string pct(double value) { return whole_number_text(value); }

// "less than an hour ago", "{n} hour(s) ago", "yesterday" or "{n} days ago".
std::string ago_text(uint64_t seconds);

// "{n} {unit}", with an "s" unless n is 1.
std::string count_text(uint64_t n, std::string_view unit);

}  // namespace trovik::gpu
