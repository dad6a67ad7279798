// Minutes and slowdown episodes: the history store behind AppState.history,
// and the steps of a sampling pass that fill it.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "logic/app_group.h"
#include "store/state.h"

namespace trovik::history {

inline constexpr size_t kMinuteLimit = 10'080;  // seven days
inline constexpr size_t kEpisodeLimit = 500;
inline constexpr size_t kCalmWindow = 20;
inline constexpr uint64_t kGapSecs = 300;  // longer between passes: the PC slept
inline constexpr uint64_t kShortestEpisodeSecs = 20;

// The minute being filled.
struct MinuteAccumulator {
  uint64_t ts = 0;  // a multiple of 60
  float cpu_sum = 0;
  float mem_sum = 0;
  float cpu_max = 0;
  float gpu_sum = 0;
  uint32_t samples = 0;
};

// One app's running totals in the open episode. Name and kind are those of
// the first sample that counted it.
struct CulpritTotal {
  std::string key;
  std::string name;
  std::string kind;
  uint64_t mem_peak = 0;
  float cpu_sum = 0;
  float cpu_peak = 0;
  float gpu_sum = 0;
};

// The episode being recorded.
struct OpenEpisode {
  // In the order the apps were first counted, so that equal scores rank the
  // same way every time; `index` finds an app's entry by group key.
  std::vector<CulpritTotal> totals;
  std::unordered_map<std::string, size_t> index;
  uint64_t start = 0;        // the first over sample of the streak that opened it
  uint64_t last_active = 0;  // the latest sample that was over or not calm
  uint32_t samples = 0;
  float cpu_sum = 0;
  float peak_cpu = 0;
  float peak_mem = 0;
  float peak_gpu = 0;
  uint32_t cpu_over = 0;
  uint32_t mem_over = 0;
};

// A stored episode with its compact JSON text, as the history answer wrote it.
struct WrittenEpisode {
  store::Episode episode;
  std::string text;
};

struct HistoryStore {
  std::optional<MinuteAccumulator> current_minute;
  std::optional<uint64_t> last_sample_at;
  std::deque<store::Minute> minutes;     // oldest first
  std::vector<store::Episode> episodes;  // in the order they closed
  // The open episode's latest consecutive samples that were not over.
  std::deque<std::pair<float, float>> calm;
  uint64_t retention_secs = 2'592'000;
  uint64_t streak_start = 0;
  std::optional<OpenEpisode> open;
  // Set from the settings by apply_settings.
  float cpu_threshold = 90.0f;
  float mem_threshold = 90.0f;
  uint32_t streak = 0;  // consecutive over samples while nothing is open
  // The texts of the stored episodes, kept by the history answer so that an
  // episode is written once, not on every poll.
  std::vector<WrittenEpisode> written;
};

// What one pass's loads are: the whole PC's percents and its app groups.
struct PassSample {
  float cpu = 0;
  float mem = 0;
  float gpu = 0;
  std::vector<logic::AppGroup> groups;
};

// What the episode step of a pass did.
struct EpisodeOutcome {
  enum class Kind { none, opened, closed };
  Kind kind = Kind::none;
  // opened: the sample's percents and the app the alert names, if any.
  float cpu = 0;
  float mem = 0;
  std::optional<store::Culprit> culprit;
  // closed: the episode that was stored.
  store::Episode episode;
};

// The history steps of one pass at time `now`, under the history lock: the
// minute, pruning, the gap rule, opening, extending and closing episodes.
EpisodeOutcome record_sample(HistoryStore& store, uint64_t now, const PassSample& sample);

// Adds one sample to the open episode.
void update_episode(HistoryStore& store, uint64_t now, float cpu, float mem, float gpu,
                    const std::vector<logic::AppGroup>& groups, bool over, bool calm);

// Ends the episode: the stored episode, or nothing when it lasted under 20 s.
// Nothing is saved here.
std::optional<store::Episode> close_episode(HistoryStore& store, OpenEpisode open);

// The record of a finished episode, with its culprits, reason and game.
store::Episode summarize_episode(OpenEpisode open);

}  // namespace trovik::history
