/*
 * Builds the answer to a history poll. write_history_view first brings the cached episode texts in
 * line with the store, then streams one JSON object, folding minutes into points and deriving
 * advice on the way. The advice always looks at the last week, whatever range was asked for, and
 * its helpers append to one shared list, so their call order is the order shown. Those helpers
 * hold pointers and views into the stored episodes, which must not change until they return. The
 * text cache is the one part of the store written here.
 */
#include "history/view.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "base/json_writer.h"
#include "base/numbers.h"
#include "core/log.h"
#include "platform/words.h"

namespace trovik::history {
namespace {

// Defender and ordinary apps share this cap.
constexpr size_t kAppSuggestions = 2;
constexpr float kAppSuggestionCpu = 5.0f;

// Microsoft Defender's processes: named whatever their processor use.
bool is_defender(std::string_view key) {
  // The match is exact, so a key in another letter case would be treated as an ordinary app.
  return key == "msmpeng" || key == "mpdefendercoreservice";
}

// A point being filled: the bucket's start and the sums of its minutes.
struct PointSums {
  uint64_t ts = 0;
  float cpu = 0;
  float mem = 0;
  float gpu = 0;
  float cpu_max = 0;
  uint32_t minutes = 0;

  // Divides by `minutes`, so it may be called only once a minute was added. Each minute weighs the
  // same: loads of 10, 20 and 60 give 30.
  store::Minute point() const {
    float n = static_cast<float>(minutes);
    return store::Minute{
        .ts = ts, .cpu = cpu / n, .mem = mem / n, .cpu_max = cpu_max, .gpu = gpu / n};
  }
};

// The larger of the two; a value that is not a number counts for nothing.
float max_of(float kept, float next) {
  if (std::isnan(next)) return kept;
  // A kept NaN gives way to the first real number, so max_of(NaN, 3) is 3; only two NaNs give NaN.
  return std::isnan(kept) || next > kept ? next : kept;
}

// Name and kind come from the first episode that blamed the app. max_cpu_avg is the highest of its
// per-episode averages, not an average over them.
struct CulpritTally {
  std::string key;
  std::string name;
  std::string kind;
  uint64_t episodes = 0;
  float max_cpu_avg = 0;
  bool with_game = false;
};

// Apps blamed for the recent slowdowns, games left out; most often blamed
// first, then the busiest. Equal apps keep the order they were first met.
std::vector<CulpritTally> tally_culprits(const std::vector<const store::Episode*>& recent) {
  std::vector<CulpritTally> tallies;
  // The views point at keys inside the episodes, not at the copies in `tallies`, whose strings may
  // move when that vector grows.
  std::unordered_map<std::string_view, size_t> index;
  for (const store::Episode* e : recent) {
    for (const store::Culprit& c : e->culprits) {
      if (c.kind == to_text(logic::AppKind::game)) continue;
      // tallies.size() is the position a new entry is about to take; for a known key it is ignored
      // and the stored position is used.
      auto [it, added] = index.try_emplace(c.key, tallies.size());
      if (added) tallies.push_back(CulpritTally{c.key, c.name, c.kind});
      CulpritTally& t = tallies[it->second];
      // Counts culprit entries, which equals episodes as long as no episode lists the same key
      // twice.
      ++t.episodes;
      t.max_cpu_avg = max_of(t.max_cpu_avg, c.cpu_avg);
      t.with_game = t.with_game || e->game.has_value();
    }
  }
  // max_cpu_avg starts at 0 and max_of skips NaN, so the comparison never meets one and stays a
  // valid ordering for the sort.
  std::stable_sort(tallies.begin(), tallies.end(), [](const auto& a, const auto& b) {
    if (a.episodes != b.episodes) return a.episodes > b.episodes;
    return a.max_cpu_avg > b.max_cpu_avg;
  });
  return tallies;
}

void game_suggestions(std::vector<Suggestion>& out,
                      const std::vector<const store::Episode*>& recent,
                      const store::Settings& settings) {
  auto first = std::find_if(recent.begin(), recent.end(),
                            [](const store::Episode* e) { return e->game.has_value(); });
  // Also covers an empty list. Past this point the game is known to be set, so the dereference
  // below is sound.
  if (first == recent.end()) return;
  const std::string& game = *(*first)->game;
  if (!settings.game_boost) {
    auto m = std::count_if(recent.begin(), recent.end(),
                           [](const store::Episode* e) { return e->game.has_value(); });
    push_suggestion(out, "game_boost", "Turn on Game boost",
                    std::to_string(m) + " of your " + std::to_string(recent.size()) +
                        " slowdowns this week happened while " + game +
                        " was running. Game boost lowers the priority of your other apps while "
                        "you play, so the game gets your processor first. They go back to "
                        "normal when you quit.",
                    "game_boost", "Turn on Game boost");
  }
  // Given whether or not Game boost is on, since it concerns the game's own load.
  push_suggestion(out, "game_settings", "Give " + game + " some headroom",
                  "Capping the frame rate (for example to 60 FPS, matching your monitor) and "
                  "lowering shadows or view distance cuts CPU load the most." +
                      std::string(platform::kSystemWords.game_mode_tip),
                  "tool:game_mode", "Open Game Mode settings");
}

void app_suggestions(std::vector<Suggestion>& out,
                     const std::vector<const store::Episode*>& recent) {
  const std::string n = std::to_string(recent.size());
  size_t made = 0;
  for (const CulpritTally& t : tally_culprits(recent)) {
    // Only advice actually given counts. With a system app, Defender and a browser at 12% ranked
    // in that order, the first is skipped and the other two fill both places.
    if (made == kAppSuggestions) break;
    const std::string episodes = std::to_string(t.episodes);
    // Tested before kind and load, so Defender is named even as a system process or below 5%.
    if (is_defender(t.key)) {
      push_suggestion(out, "defender", "Defender scanned during your slowdowns",
                      "Microsoft Defender was busy in " + episodes + " of " + n +
                          " slowdowns. Excluding your game library folder from scans stops it "
                          "from checking every file the game loads.",
                      "tool:windows_security", "Open Windows Security");
    } else if (t.kind == to_text(logic::AppKind::system) || !(t.max_cpu_avg >= kAppSuggestionCpu)) {
      continue;
    } else {
      // The key in the id keeps the advice for different apps apart. One episode with a game
      // running is enough for the "while you play" title.
      push_suggestion(out, "app:" + t.key,
                      t.with_game ? "Close " + t.name + " while you play"
                                  : t.name + " keeps slowing your PC down",
                      t.name + " was busy during " + episodes + " of " + n +
                          " slowdowns, using up to " + core::fixed_text(t.max_cpu_avg, 0) +
                          "% of your CPU on average. If it starts automatically, turning that "
                          "off keeps it out of the way.",
                      "open_startup", "Review startup apps");
    }
    ++made;
  }
}

void memory_suggestion(std::vector<Suggestion>& out,
                       const std::vector<const store::Episode*>& recent) {
  // Counts every episode whose reason does not read as cpu alone.
  auto k = std::count_if(recent.begin(), recent.end(), [](const store::Episode* e) {
    return store::episode_reason_from_text(e->reason) != store::EpisodeReason::cpu;
  });
  if (k == 0) return;
  // The largest memory user outside games; the one met later wins a tie.
  const store::Culprit* holder = nullptr;
  for (const store::Episode* e : recent) {
    for (const store::Culprit& c : e->culprits) {
      if (c.kind == to_text(logic::AppKind::game)) continue;
      if (!holder || c.mem_peak >= holder->mem_peak) holder = &c;
    }
  }
  // Stays empty when no culprit outside games exists. It brings its own leading space and so does
  // the text after it, so the sentences join cleanly either way.
  std::string extra;
  if (holder) {
    extra = " " + holder->name + " alone held " + core::format_bytes(holder->mem_peak) +
            " at one point.";
  }
  push_suggestion(out, "memory",
                  "Memory ran out " + std::to_string(k) + " time" + (k == 1 ? "" : "s"),
                  "When memory fills up, " + std::string(platform::kSystemWords.system) +
                      " swaps to disk and everything stutters." + extra +
                      " Closing browser tabs before heavy apps helps most.",
                  "open_apps", "See what's using memory");
}

// Uses the same writer as the open episode, so cached and fresh episodes have the same form.
std::string episode_text(const store::Episode& e) {
  std::string text;
  JsonWriter w(text);
  store::write_episode(w, e);
  return text;
}

// Brings the written texts in line with the stored episodes. Episodes only
// leave the list or join it at its end, so the texts are matched in order;
// one not found is written.
void refresh_written(HistoryStore& store) {
  std::vector<WrittenEpisode> next;
  next.reserve(store.episodes.size());
  size_t from = 0;
  for (const store::Episode& e : store.episodes) {
    // With texts A, B, C and episodes B, C, D, B is found at 1 and C at 2, then D runs off the end
    // and is written. A miss leaves `from` alone, so later episodes can still match.
    size_t at = from;
    while (at < store.written.size() && !(store.written[at].episode == e)) ++at;
    if (at < store.written.size()) {
      // The moved-from entry is not compared again, because `from` steps past it.
      next.push_back(std::move(store.written[at]));
      from = at + 1;
    } else {
      // The episode is copied beside its text because the next refresh compares whole episodes to
      // find it.
      next.push_back(WrittenEpisode{e, episode_text(e)});
    }
  }
  // Drops the texts of episodes that left and leaves one text per stored episode, in the same
  // order.
  store.written = std::move(next);
}

}  // namespace

HistoryRange history_range(std::string_view range) {
  if (range == "week") return HistoryRange{1800, kWeekSecs};
  return HistoryRange{};
}

// `bucket` must not be zero, and the minutes must be oldest first, or a bucket met again later
// would give a second point.
std::vector<store::Minute> history_points(const std::deque<store::Minute>& minutes, uint64_t since,
                                          uint64_t bucket) {
  std::vector<store::Minute> points;
  PointSums sums;
  for (const store::Minute& m : minutes) {
    if (m.ts < since) continue;
    // Rounds down to the bucket: 1,020 with 300 gives 900. The first point can therefore start
    // before `since`, though it averages only minutes from `since` on.
    const uint64_t start = m.ts - m.ts % bucket;
    // The count is checked too, because the initial ts of 0 could equal a real bucket start.
    if (sums.minutes == 0 || start != sums.ts) {
      if (sums.minutes != 0) points.push_back(sums.point());
      sums = PointSums{.ts = start,
                       .cpu = m.cpu,
                       .mem = m.mem,
                       .gpu = m.gpu,
                       .cpu_max = m.cpu_max,
                       .minutes = 1};
      // This minute already seeded the sums; going on would count it twice.
      continue;
    }
    sums.cpu += m.cpu;
    sums.mem += m.mem;
    sums.gpu += m.gpu;
    sums.cpu_max = max_of(sums.cpu_max, m.cpu_max);
    ++sums.minutes;
  }
  // The last bucket has no successor to push it. Without any minutes nothing is pushed, which
  // avoids dividing by zero.
  if (sums.minutes != 0) points.push_back(sums.point());
  return points;
}

// The views are copied into the suggestion, so they may point at temporaries such as "app:" + key.
void push_suggestion(std::vector<Suggestion>& list, std::string_view id, std::string title,
                     std::string detail, std::optional<std::string_view> action,
                     std::optional<std::string_view> action_label) {
  Suggestion s{std::string(id), std::move(title), std::move(detail), {}, {}};
  if (action) s.action = std::string(*action);
  if (action_label) s.action_label = std::string(*action_label);
  list.push_back(std::move(s));
}

std::vector<Suggestion> history_suggestions(const std::vector<store::Episode>& episodes,
                                            const store::Settings& settings, uint64_t now) {
  std::vector<const store::Episode*> recent;
  for (const store::Episode& e : episodes) {
    // Adding to the end time, rather than subtracting a week from `now`, avoids unsigned underflow
    // when `now` is small. An episode that ended exactly a week ago still counts.
    if (saturating_add(e.end, kWeekSecs) >= now) recent.push_back(&e);
  }
  std::vector<Suggestion> out;
  game_suggestions(out, recent, settings);
  app_suggestions(out, recent);
  memory_suggestion(out, recent);
  // This and the sign-in advice depend on settings alone, so they can appear without any slowdown.
  if (!settings.alerts) {
    push_suggestion(out, "alerts", "Get an alert when it happens",
                    "Trovik can show " + std::string(platform::kSystemWords.a_notification) +
                        " naming the app that's overloading your PC, so you can act before it "
                        "gets bad.",
                    "alerts", "Turn on alerts");
  }
  if (!settings.start_login) {
    push_suggestion(out, "start_login", "Keep watching in the background",
                    "History is only recorded while Trovik is running. Start it in the tray when "
                    "you sign in so slowdowns are always caught.",
                    "start_login", platform::kSystemWords.start_at_sign_in);
  }
  return out;
}

Json suggestions_to_value(const std::vector<Suggestion>& suggestions) {
  Json out = Json::array();
  for (const Suggestion& s : suggestions) {
    out.push_back(Json{{"id", s.id},
                       {"title", s.title},
                       {"detail", s.detail},
                       {"action", text_or_null(s.action)},
                       {"action_label", text_or_null(s.action_label)}});
  }
  return out;
}

std::string write_history_view(HistoryStore& store, const store::Settings& settings,
                               const Json& boost, const Json& verdict, std::string_view range,
                               uint64_t now) {
  const HistoryRange r = history_range(range);
  // A clock reading below the span would wrap around if subtracted, so the range then starts at 0.
  const uint64_t since = now > r.span ? now - r.span : 0;
  // Must come before the size count and the episode loop, which read only the cached texts.
  refresh_written(store);

  size_t written = 0;
  // The extra byte is for the comma between episodes.
  for (const WrittenEpisode& e : store.written) written += e.text.size() + 1;
  std::string out;
  out.reserve(written + 32'768);  // the rest is small: points, suggestions, settings
  JsonWriter w(out);
  // The keys below are in byte order by hand; a new one belongs in its sorted place.
  w.begin_object();
  w.key("boost").value(boost);
  w.key("bucket").value(r.bucket);
  w.key("current");
  if (store.open) {
    // summarize_episode takes its argument by value, so it works on a copy and the open episode
    // keeps recording.
    store::write_episode(w, summarize_episode(*store.open));
  } else {
    w.null();
  }
  w.key("episodes").begin_array();
  // Each text is already complete JSON and goes in unescaped; walking backwards puts the latest
  // closed first.
  for (auto it = store.written.rbegin(); it != store.written.rend(); ++it) w.raw(it->text);
  w.end_array();
  w.key("now").value(now);
  w.key("points").begin_array();
  for (const store::Minute& p : history_points(store.minutes, since, r.bucket))
    store::write_minute(w, p);
  w.end_array();
  w.key("recordingSince");
  if (store.minutes.empty()) {
    w.null();
  } else {
    // The oldest kept minute, whatever the range. The minute still being filled is not in this
    // list, so a new store gives null.
    w.value(store.minutes.front().ts);
  }
  w.key("settings").value(store::settings_to_value(settings));
  w.key("since").value(since);
  w.key("suggestions")
      .value(suggestions_to_value(history_suggestions(store.episodes, settings, now)));
  w.key("verdict").value(verdict);
  w.end_object();
  return out;
}

}  // namespace trovik::history
