/*
 * Works out what holds the focus app back and phrases it as advice. build_game_tip averages the
 * loads of the newest snapshots over a window that follows the sampling interval, then passes the
 * partly filled tip to one of two writers: set_verdict when the monitor lists graphics adapters,
 * set_unknown when it lists none. Both writers build their sentences from the name and averages
 * already in the tip, so those must be set first. game_tip_to_value turns the finished tip into
 * JSON.
 */
#include "gpu/game_tip.h"

#include <cmath>
#include <limits>

#include "gpu/focus.h"
#include "gpu/text.h"
#include "logic/recent.h"

namespace trovik::gpu {
namespace {

constexpr double kWindowSecs = 30;
constexpr uint64_t kMinWindow = 4;
constexpr uint64_t kShortWindow = 3;
// An average graphics load from 80 up to just under 88 counts as neither bound nor waiting, so it
// ends in "neither" even with a processor core at 100 %.
constexpr float kGpuBound = 88;
constexpr float kGpuWaiting = 80;
constexpr float kCoreBound = 92;
constexpr float kCpuBound = 85;

// round(30 / interval in seconds), halves away from zero; at least 4, else 3.
uint64_t tip_window(uint64_t interval_ms) {
  // An interval of 2000 ms gives 30 / 2 = 15 snapshots. 8000 ms gives 3.75, rounded to 4, while
  // 10000 ms gives 3 and takes the short window. An interval of 0 divides to infinity, which the
  // last line turns into UINT64_MAX.
  const double n = std::round(kWindowSecs / (static_cast<double>(interval_ms) / 1000.0));
  if (!(n >= static_cast<double>(kMinWindow))) return kShortWindow;
  // Converting a double of 2^64 or more to uint64_t is undefined, so such values are capped before
  // the cast.
  return n >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(n);
}

// Without a graphics figure nothing can be weighed against the graphics card:
// the tip says so and keeps what was measured.
void set_unknown(GameTip& t, std::optional<float> mem) {
  // The limit is only a view. That holds up because each value given to it in these writers is a
  // string literal, which outlives the tip.
  t.limit = "unknown";
  // Replaces the average the caller stored, which was made of zeros that are not readings.
  t.gpu = std::numeric_limits<float>::quiet_NaN();
  t.title = "Trovik can't tell what limits " + t.game + " here";
  t.detail =
      "This PC doesn't report how busy its graphics card is, so there's no telling "
      "whether the processor or the graphics card holds the game back. The processor is "
      "at " +
      pct(t.cpu) + "% (busiest core " + pct(t.core) + "%)";
  // The sentence above is left open so that this line can end it, with the memory load or with
  // just a full stop.
  t.detail += mem ? ", memory at " + pct(*mem) + "%." : ".";
  // Same processor limits as the "cpu" verdict, but with no graphics load to compare. Below both,
  // the list of tips stays empty.
  if (t.core >= kCoreBound || t.cpu >= kCpuBound) {
    t.tips = {
        "Close browsers and other background apps, or turn on Game boost so they step aside."};
  }
}

// The cases are tried in order and the first that fits wins, so a card at 88 % or more decides the
// verdict before the processor loads are looked at.
void set_verdict(GameTip& t) {
  const std::string& game = t.game;
  if (t.gpu >= kGpuBound) {
    t.limit = "gpu";
    t.title = game + " is limited by your graphics card";
    t.detail = "The graphics card is at " + pct(t.gpu) +
               "% while the processor has room to spare (" + pct(t.cpu) +
               "%). That's normal for a demanding game: the card is doing all it can.";
    t.tips = {"Turn on upscaling (DLSS, FSR or XeSS) or lower the resolution for the biggest gain.",
              "Shadows, volumetric fog, reflections and ray tracing cost the most. Lower those "
              "first.",
              "Close other apps using the graphics card, like browser videos and animated "
              "wallpapers."};
  } else if (t.gpu < kGpuWaiting && (t.core >= kCoreBound || t.cpu >= kCpuBound)) {
    t.limit = "cpu";
    t.title = game + " is limited by your processor";
    // The load of the whole processor goes first. With the processor at 40 % and one core at 95 %,
    // the single-core sentence is used instead.
    t.detail = t.cpu >= kCpuBound ? "The processor is at " + pct(t.cpu) +
                                        "% while the graphics card waits at " + pct(t.gpu) + "%."
                                  : "One processor core is at " + pct(t.core) +
                                        "% while the graphics card waits at " + pct(t.gpu) +
                                        "%. Games often lean on a single core.";
    t.tips = {"Lower view distance, crowd or traffic density, and physics settings.",
              "Close browsers and other background apps, or turn on Game boost so they step aside.",
              "Raising resolution or texture quality costs almost nothing here, because the "
              "graphics card has room to spare."};
  } else {
    t.limit = "neither";
    t.title = game + " isn't maxing out your PC";
    t.detail = "Graphics card " + pct(t.gpu) + "%, processor " + pct(t.cpu) + "% (busiest core " +
               pct(t.core) +
               "%). The game is probably capped by V-Sync or a frame-rate limit, which keeps it "
               "smooth, cool and quiet.";
    t.tips = {
        "If it feels choppy anyway, check the game's frame-rate cap and that your screen runs "
        "at its full refresh rate."};
  }
}

}  // namespace

std::optional<GameTip> build_game_tip(const logic::MonitorState& m, uint64_t interval_ms) {
  const logic::AppGroup* focus = find_focus_app(m.groups);
  if (!focus) return std::nullopt;
  const uint64_t window = tip_window(interval_ms);
  const auto& ring = m.snapshots;
  // Past this check the ring is not empty and n is at least 1, which the divisions and ring.back()
  // below depend on.
  if (ring.size() < logic::kMinSnapshots) return std::nullopt;
  // The window can be as large as UINT64_MAX. Cutting it to the ring's size keeps the iterator
  // below from starting before the first snapshot.
  const size_t n = static_cast<size_t>(std::min<uint64_t>(window, ring.size()));
  float gpu = 0;
  float core = 0;
  for (auto it = ring.end() - static_cast<std::ptrdiff_t>(n); it != ring.end(); ++it) {
    gpu += it->gpu;
    core += it->core;
  }
  GameTip tip;
  // Name and key are copied, so the tip stays valid after the caller releases the lock and the
  // groups change.
  tip.game = focus->name;
  tip.game_key = focus->key;
  tip.gpu = gpu / static_cast<float>(n);
  tip.core = core / static_cast<float>(n);
  tip.cpu = logic::recent_cpu_average(ring, window);
  if (m.graphics.adapters.empty()) {
    std::optional<float> mem;
    const uint64_t total = m.system.memory.total;
    // A total of 0 would divide by zero, so the memory figure is then left out of the text.
    // Otherwise 6 GiB used of 16 GiB gives 37.5.
    if (total > 0) {
      mem = static_cast<float>(static_cast<double>(ring.back().mem_used) * 100.0 /
                               static_cast<double>(total));
    }
    set_unknown(tip, mem);
  } else {
    set_verdict(tip);
  }
  return tip;
}

Json game_tip_to_value(const std::optional<GameTip>& tip) {
  if (!tip) return nullptr;
  Json tips = Json::array();
  // App names can end up in these texts, so each goes through lossy_utf8. The limit does not need
  // it, being a plain ASCII literal.
  for (const std::string& t : tip->tips) tips.push_back(lossy_utf8(t));
  return Json{{"core", json_f32(tip->core)},
              {"cpu", json_f32(tip->cpu)},
              {"detail", lossy_utf8(tip->detail)},
              {"game", lossy_utf8(tip->game)},
              {"game_key", lossy_utf8(tip->game_key)},
              {"gpu", json_f32(tip->gpu)},
              {"limit", tip->limit},
              {"tips", std::move(tips)},
              {"title", lossy_utf8(tip->title)}};
}

}  // namespace trovik::gpu
