// Semantic versions (SemVer 2.0.0): parsing and precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trovik::updates {

struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; build metadata is dropped
};

// A version in the strict form: no leading zeros, no "v", identifiers of
// [0-9A-Za-z-] only.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: a pre-release ranks below its release; identifiers compare
// numerically when both are numbers, a number ranks below a word, and a
// shorter list of equal identifiers ranks lower. Build metadata never counts.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

}  // namespace trovik::updates
