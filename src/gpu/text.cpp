/*
 * Formats figures, ages and counts as short English phrases.
 */
#include "gpu/text.h"

#include <charconv>
#include <cmath>

#include "base/numbers.h"

namespace trovik::gpu {
namespace {

constexpr uint64_t kHour = 3600;

}  // namespace

std::string whole_number_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // A finite double in fixed form has at most 309 digits and a sign, so it fits.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 0);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

std::string ago_text(uint64_t seconds) {
  if (seconds < kHour) return "less than an hour ago";
  if (seconds < kDaySecs) {
    // Whole hours, rounded down: 7199 seconds is "1 hour", 7200 is "2 hours".
    return std::to_string(seconds / kHour) + " hour" + (seconds >= 2 * kHour ? "s" : "") + " ago";
  }
  // Goes by elapsed time, not by the calendar day.
  if (seconds < 2 * kDaySecs) return "yesterday";
  return std::to_string(seconds / kDaySecs) + " days ago";
}

std::string count_text(uint64_t n, std::string_view unit) {
  return std::to_string(n) + " " + std::string(unit) + (n == 1 ? "" : "s");
}

}  // namespace trovik::gpu
