// The game tip: what holds the game being played back (the graphics card,
// the processor or neither), from the last 30 seconds of snapshots.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "logic/monitor.h"

namespace trovik::gpu {

// "gpu", "cpu" or "neither"; "unknown" when no graphics figure was read.
using TipLimit = std::string_view;

struct GameTip {
  std::string game;
  std::string game_key;
  TipLimit limit;
  std::string title;
  std::string detail;
  std::vector<std::string> tips;
  float gpu = 0;   // average graphics load over the window, percent; NaN when unknown
  float cpu = 0;   // average processor load
  float core = 0;  // average load of the busiest core
};

// None without a focus app or before the ring holds 3 snapshots. The window
// is 30 seconds of passes at the sampling interval. Without graphics figures
// (no pass has read the graphics counters) the snapshots' graphics loads are
// zeros, not readings: the limit is then "unknown" and gpu NaN. The caller
// holds the monitor lock.
std::optional<GameTip> build_game_tip(const logic::MonitorState& monitor, uint64_t interval_ms);

// Null without a tip; else its nine keys, a load that is not finite as null.
Json game_tip_to_value(const std::optional<GameTip>& tip);

}  // namespace trovik::gpu
