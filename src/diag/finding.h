// Findings: the scored entries of the overview, their level bands, their JSON
// form, and the wording helpers the rules share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace trovik::diag {

// One thing that slows the PC down, or the statement that nothing does.
struct Finding {
  std::string id;
  uint32_t score = 0;  // 0 to 99
  std::string_view level;
  std::string title;
  std::string summary;
  std::vector<std::string> evidence;
  std::vector<std::string> fixes;
  std::optional<std::string> group_key;
  std::optional<std::string> action;
  bool transient = false;
};

inline constexpr uint32_t kMaxScore = 99;
// Findings above this score are felt: one of them removes "all_clear".
inline constexpr uint32_t kLowScoreLimit = 34;

// "ok" at 0, "low" to 34, "medium" to 59, "high" from 60.
std::string_view finding_level(uint32_t score);

// The only way a finding is made: the level from the score, the score capped
// at 99, no evidence, fixes, group key or action, not transient.
Finding new_scored_finding(std::string_view id, uint32_t score, std::string title,
                           std::string summary);

// Sets the score again (capped) and the level with it.
void set_score(Finding& finding, uint32_t score);

// A computed score as an unsigned integer: toward zero, negative and NaN as 0,
// too large as the largest 32-bit value.
uint32_t score_from(double value);

// All ten keys, group_key and action null when absent.
Json finding_to_value(const Finding& finding);

// A length of time in words ("45 seconds", "5 minutes", "2 hours", "3 days";
// always the plural word).
std::string duration_text(double seconds);

// "once" for 1, else "{n} times".
std::string times_text(uint64_t count);

// A number with no decimals, rounded to nearest (ties to even).
std::string whole_text(double value);

// Whether any finding scores above 34.
bool any_felt(const std::vector<Finding>& findings);

// Removes every "all_clear" finding.
void drop_all_clear(std::vector<Finding>& findings);

// Appends a later group of findings: when one of them scores above 34, the
// "all_clear" of the list goes first.
void append_findings(std::vector<Finding>& findings, std::vector<Finding> more);

// By score, highest first; equal scores keep their order.
void sort_findings(std::vector<Finding>& findings);

}  // namespace trovik::diag
