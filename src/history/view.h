// The history answer: the range, the load chart folded into buckets, the
// episodes, the one under way and the suggestions made from the last week's
// slowdowns, written as JSON text.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "history/history.h"
#include "store/settings.h"
#include "store/state.h"

namespace trovik::history {

// The chart's span and bucket length: exactly "week" gives the week, any
// other text the last 24 hours.
struct HistoryRange {
  uint64_t bucket = 300;
  uint64_t span = 86'400;
};

HistoryRange history_range(std::string_view range);

// The kept minutes from `since` on, folded into points: consecutive minutes
// whose starts fall into the same bucket (counted from the epoch) make one
// point at the bucket's start, with the means of their loads and the highest
// processor peak. Buckets without minutes give no point.
std::vector<store::Minute> history_points(const std::deque<store::Minute>& minutes, uint64_t since,
                                          uint64_t bucket);

// One piece of advice of the History view.
struct Suggestion {
  std::string id;
  std::string title;
  std::string detail;
  std::optional<std::string> action;
  std::optional<std::string> action_label;

  bool operator==(const Suggestion&) const = default;
};

void push_suggestion(std::vector<Suggestion>& list, std::string_view id, std::string title,
                     std::string detail, std::optional<std::string_view> action = std::nullopt,
                     std::optional<std::string_view> action_label = std::nullopt);

// The advice from the episodes that ended within a week of `now`, in the
// order: games, apps and Defender (two at most), memory, alerts, start with
// Windows.
std::vector<Suggestion> history_suggestions(const std::vector<store::Episode>& episodes,
                                            const store::Settings& settings, uint64_t now);

Json suggestions_to_value(const std::vector<Suggestion>& suggestions);

// The whole history answer as compact JSON text: the range's since, bucket
// and points, every episode newest first, the one under way (summed up as
// closing would, however short it is), recordingSince and the suggestions,
// with the settings, boost and verdict given. Episodes written for an earlier
// answer are not written again. The caller holds the history lock.
std::string write_history_view(HistoryStore& store, const store::Settings& settings,
                               const Json& boost, const Json& verdict, std::string_view range,
                               uint64_t now);

}  // namespace trovik::history
