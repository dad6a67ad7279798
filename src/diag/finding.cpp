/*
 * Makes scored findings, writes them as JSON, words the numbers in their texts and manages the
 * list that holds them. A new finding goes through set_score, so its level and its capped score
 * come from one number. Later groups join the list through append_findings, which lets a felt
 * newcomer push out the all-clear entry, and sort_findings then ranks the whole.
 */
#include "diag/finding.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

namespace trovik::diag {
namespace {

struct DurationUnit {
  uint64_t below;  // seconds
  uint64_t size;   // seconds per unit
  std::string_view word;
};

// Each unit counts to the nearest whole unit, halves up.
constexpr DurationUnit kDurationUnits[] = {
    {90, 1, " seconds"},
    {5400, 60, " minutes"},
    {172800, 3600, " hours"},
    {std::numeric_limits<uint64_t>::max(), 86400, " days"},
};

}  // namespace

// The views point at string literals, so a Finding can keep one as its level without owning the
// text.
std::string_view finding_level(uint32_t score) {
  if (score == 0) return "ok";
  if (score <= kLowScoreLimit) return "low";
  if (score < 60) return "medium";
  return "high";
}

Finding new_scored_finding(std::string_view id, uint32_t score, std::string title,
                           std::string summary) {
  Finding f;
  f.id = std::string(id);
  f.title = std::move(title);
  f.summary = std::move(summary);
  set_score(f, score);
  return f;
}

void set_score(Finding& finding, uint32_t score) {
  // The level comes from the uncapped score; 99 is already in the high band, so the cap cannot
  // change it.
  finding.level = finding_level(score);
  finding.score = std::min(score, kMaxScore);
}

uint32_t score_from(double value) {
  // The negated test also catches NaN, for which every comparison is false.
  if (!(value > 0)) return 0;
  // Casting a double beyond the 32-bit range is undefined, so large values and infinity must leave
  // before the cast.
  if (value >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(value);
}

Json finding_to_value(const Finding& f) {
  Json out = Json::object();
  out["id"] = f.id;
  out["score"] = f.score;
  out["level"] = f.level;
  out["title"] = f.title;
  out["summary"] = f.summary;
  out["evidence"] = f.evidence;
  out["fixes"] = f.fixes;
  out["group_key"] = text_or_null(f.group_key);
  out["action"] = text_or_null(f.action);
  out["transient"] = f.transient;
  return out;
}

std::string duration_text(double seconds) {
  // Nearest whole second, halves away from zero; saturating.
  uint64_t n = 0;
  double r = std::round(seconds);
  // The literal rounds to 2^64 as a double, the first value the cast below could not hold.
  if (r >= 18446744073709551615.0) {
    n = std::numeric_limits<uint64_t>::max();
  } else if (r > 0) {
    n = static_cast<uint64_t>(r);
  }
  const auto* u = std::find_if(std::begin(kDurationUnits), std::end(kDurationUnits),
                               [n](const DurationUnit& unit) { return n < unit.below; });
  // The last limit is exclusive, so the saturated value matches no row and steps back to days.
  if (u == std::end(kDurationUnits)) --u;
  // 90 seconds is 1 minute with 30 left over, which rounds up to "2 minutes". Without the size
  // test, whole seconds would gain one, because 0 >= 0 holds.
  uint64_t count = n / u->size + (u->size > 1 && n % u->size >= u->size / 2 ? 1 : 0);
  return std::to_string(count) + std::string(u->word);
}

std::string times_text(uint64_t count) {
  return count == 1 ? "once" : std::to_string(count) + " times";
}

std::string whole_text(double value) {
  // The largest double has 309 digits before the point, so any finite value fits with its sign.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 0);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

bool any_felt(const std::vector<Finding>& findings) {
  return std::any_of(findings.begin(), findings.end(),
                     [](const Finding& f) { return f.score > kLowScoreLimit; });
}

void drop_all_clear(std::vector<Finding>& findings) {
  std::erase_if(findings, [](const Finding& f) { return f.id == "all_clear"; });
}

void append_findings(std::vector<Finding>& findings, std::vector<Finding> more) {
  // The scores must be read before the elements are moved out of `more`.
  if (any_felt(more)) drop_all_clear(findings);
  findings.insert(findings.end(), std::make_move_iterator(more.begin()),
                  std::make_move_iterator(more.end()));
}

void sort_findings(std::vector<Finding>& findings) {
  std::stable_sort(findings.begin(), findings.end(),
                   [](const Finding& a, const Finding& b) { return a.score > b.score; });
}

}  // namespace trovik::diag
