/*
 * Reads the graphics preference out of a ';'-separated value and rewrites it without losing the
 * other settings. Reading and writing both walk the value through next_part, which keeps its place
 * in `at`; start a walk at 0.
 */
#include "gpu/pref.h"

#include "base/text.h"
#include "base/utf8.h"

namespace trovik::gpu {
namespace {

constexpr std::string_view kPrefix = "GpuPreference=";

// The next ';'-separated part from `at` on, trimmed; none at the end.
std::optional<std::string_view> next_part(std::string_view value, size_t& at) {
  // A position equal to the size still yields an empty last part, so "a;" gives "a", then "", then
  // none.
  if (at > value.size()) return std::nullopt;
  size_t end = value.find(';', at);
  if (end == std::string_view::npos) end = value.size();
  std::string_view part = value.substr(at, end - at);
  at = end + 1;
  return trim_unicode(part);
}

}  // namespace

std::string_view gpu_pref_words(uint32_t pref) {
  if (pref == 1) return "use the power-saving graphics chip";
  if (pref == 2) return "use the graphics card";
  return "let Windows decide its graphics chip";
}

uint32_t gpu_pref_in(std::string_view value) {
  size_t at = 0;
  while (auto part = next_part(value, at)) {
    if (!part->starts_with(kPrefix)) continue;
    std::string_view number = part->substr(kPrefix.size());
    if (number.starts_with('+')) number.remove_prefix(1);
    // The first preference part decides, even when its number can't be read.
    return parse_whole<uint32_t>(number).value_or(0);
  }
  return 0;
}

std::optional<std::string_view> next_other_pref_part(std::string_view value, size_t& at) {
  while (auto part = next_part(value, at)) {
    if (!part->empty() && !part->starts_with(kPrefix)) return part;
  }
  return std::nullopt;
}

// Old preference parts are dropped, repeated ones too, so one remains: "GpuPreference=1;X=1" with
// pref 2 becomes "GpuPreference=2;X=1;".
std::string gpu_pref_value(std::string_view current, uint32_t pref) {
  std::string out = std::string(kPrefix) + std::to_string(pref) + ";";
  size_t at = 0;
  while (auto part = next_other_pref_part(current, at)) {
    out += *part;
    out += ';';
  }
  return out;
}

}  // namespace trovik::gpu
