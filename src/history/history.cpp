/*
 * Turns the samples of the monitor's passes into per-minute averages and slowdown episodes, all
 * kept in HistoryStore. record_sample is the way in: it adds to the minute, prunes old data,
 * checks for a gap and then either extends the open episode or follows the streak that may open
 * one. While an episode is open, update_episode gathers totals per app; closing it turns them into
 * averages and a short list of culprits. The store has at most one open episode: the streak leads
 * up to it, and the calm window decides when it ends.
 */
#include "history/history.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "base/numbers.h"

namespace trovik::history {
namespace {

// Apps counted in an episode's totals: busy, big or drawing.
constexpr float kCountedCpu = 0.5f;
// An app is counted in a sample when it reaches any one of the three limits.
constexpr uint64_t kCountedMem = 209'715'200;  // 200 MiB
constexpr float kCountedGpu = 1.0f;

// Culprit choice.
constexpr float kCulpritCpu = 3.0f;
constexpr size_t kCpuCulprits = 4;
constexpr size_t kMemCulprits = 3;
constexpr size_t kFallbackCulprits = 3;
// Four busy and three large apps could make seven, so the list is cut to this at the end.
constexpr size_t kCulpritLimit = 5;

// A sample opens an episode on the third over sample in a row.
constexpr uint32_t kOpeningStreak = 3;

// The most apps an open episode keeps totals of: a slowdown that lasts while
// programs of ever new names come and go keeps only those that can still be
// chosen (see keep_likely_culprits).
constexpr size_t kMostTotals = 512;
// Applies to each of two rankings. With the first three apps, at most 259 of the 512 or more
// totals stay, which leaves room for many new apps before the next trim.
constexpr size_t kKeptByEach = 128;

// Sort key that puts a value that is not a number last.
float rank(float value) {
  // A NaN compared directly would break the strict weak ordering that the sorts require.
  return std::isnan(value) ? -std::numeric_limits<float>::infinity() : value;
}

void add_to_minute(HistoryStore& store, uint64_t now, float cpu, float mem, float gpu) {
  // The start of the minute: 125 becomes 120. Any other start, even an earlier one after the clock
  // was set back, ends the current minute.
  uint64_t ts = now - now % 60;
  if (auto& acc = store.current_minute; acc && acc->ts == ts) {
    acc->cpu_sum += cpu;
    acc->mem_sum += mem;
    if (cpu > acc->cpu_max) acc->cpu_max = cpu;
    acc->gpu_sum += gpu;
    ++acc->samples;
    return;
  }
  // The minute is written once a sample of another minute arrives.
  if (const auto& acc = store.current_minute) {
    float n = static_cast<float>(std::max<uint32_t>(acc->samples, 1));
    store.minutes.push_back(store::Minute{.ts = acc->ts,
                                          .cpu = acc->cpu_sum / n,
                                          .mem = acc->mem_sum / n,
                                          .cpu_max = acc->cpu_max,
                                          .gpu = acc->gpu_sum / n});
  }
  store.current_minute = MinuteAccumulator{
      .ts = ts, .cpu_sum = cpu, .mem_sum = mem, .cpu_max = cpu, .gpu_sum = gpu, .samples = 1};
}

void prune(HistoryStore& store, uint64_t now) {
  while (store.minutes.size() > kMinuteLimit) store.minutes.pop_front();
  // Falls back to 0 when the retention reaches past the epoch, where the unsigned subtraction
  // would wrap. Minutes are limited by number, episodes by the age of their end.
  uint64_t cutoff = now > store.retention_secs ? now - store.retention_secs : 0;
  std::erase_if(store.episodes, [cutoff](const store::Episode& e) { return e.end < cutoff; });
}

// Needs an open episode. It is moved out and reset first, so none stays open even when
// close_episode drops it as too short; the outcome then keeps its default kind.
EpisodeOutcome closed(HistoryStore& store) {
  OpenEpisode open = std::move(*store.open);
  store.open.reset();
  EpisodeOutcome outcome;
  if (auto episode = close_episode(store, std::move(open))) {
    outcome.kind = EpisodeOutcome::Kind::closed;
    outcome.episode = std::move(*episode);
  }
  return outcome;
}

store::Culprit culprit_of(const logic::AppGroup& group) {
  // A single sample serves as both average and peak, hence the processor share twice.
  return store::Culprit{group.key, group.name, std::string(to_text(group.kind)),
                        group.cpu, group.cpu,  group.mem,
                        group.gpu};
}

// The app an overload alert names: the busiest app outside Windows when the
// processor is over, else the largest memory user of all. The later group
// wins a tie.
std::optional<store::Culprit> alert_culprit(const std::vector<logic::AppGroup>& groups,
                                            bool cpu_over) {
  const logic::AppGroup* best = nullptr;
  for (const logic::AppGroup& g : groups) {
    if (cpu_over) {
      if (g.kind == logic::AppKind::system) continue;
      if (!best || g.cpu >= best->cpu) best = &g;
    } else if (!best || g.mem >= best->mem) {
      best = &g;
    }
  }
  // No culprit when there are no groups, or when the processor is over and the groups are all of
  // the system kind.
  if (!best) return std::nullopt;
  return culprit_of(*best);
}

// Compares means, so one sample above the calm limit doesn't prevent closing: 70, 80 and 60
// average 70 and pass a limit of 75. Call it with a filled window, since it divides by the size.
bool calm_means(const std::deque<std::pair<float, float>>& calm, float calm_cpu, float calm_mem) {
  float cpu = 0, mem = 0;
  for (auto [c, m] : calm) cpu += c, mem += m;
  float n = static_cast<float>(calm.size());
  return cpu / n < calm_cpu && mem / n < calm_mem;
}

EpisodeOutcome extend_open(HistoryStore& store, uint64_t now, const PassSample& s, bool over,
                           bool calm, float calm_cpu, float calm_mem) {
  // Runs before the closing test, so the sample that ends the episode is still in its totals.
  update_episode(store, now, s.cpu, s.mem, s.gpu, s.groups, over, calm);
  if (over) {
    // One sample over a threshold restarts the wait for calm.
    store.calm.clear();
    return {};
  }
  store.calm.emplace_back(s.cpu, s.mem);
  if (store.calm.size() > kCalmWindow) store.calm.pop_front();
  if (store.calm.size() == kCalmWindow && calm_means(store.calm, calm_cpu, calm_mem)) {
    return closed(store);
  }
  return {};
}

EpisodeOutcome follow_streak(HistoryStore& store, uint64_t now, const PassSample& s, bool over,
                             bool calm) {
  if (!over) {
    store.streak = 0;
    return {};
  }
  if (store.streak == 0) {
    store.streak_start = now;
    store.streak = 1;
    return {};
  }
  if (++store.streak < kOpeningStreak) return {};
  store.streak = 0;
  store.calm.clear();
  // The episode starts at the first over sample of the streak: samples over at 100, 103 and 106
  // open it at 106 with start 100. Its totals begin with the third sample.
  store.open = OpenEpisode{.start = store.streak_start, .last_active = now};
  update_episode(store, now, s.cpu, s.mem, s.gpu, s.groups, true, calm);
  EpisodeOutcome outcome{.kind = EpisodeOutcome::Kind::opened, .cpu = s.cpu, .mem = s.mem};
  // When both thresholds are reached, the processor decides which app the alert names.
  outcome.culprit = alert_culprit(s.groups, s.cpu >= store.cpu_threshold);
  return outcome;
}

// Takes up to four apps averaging at least 3% processor, busiest first. If memory was over, up to
// three of the largest that are not yet listed follow. When that finds none, the three busiest are
// taken whatever their share.
std::vector<store::Culprit> choose_culprits(std::vector<store::Culprit> candidates, bool mem_over) {
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const store::Culprit& a, const store::Culprit& b) {
                     return rank(a.cpu_avg) > rank(b.cpu_avg);
                   });
  std::vector<store::Culprit> chosen;
  for (const store::Culprit& c : candidates) {
    if (chosen.size() == kCpuCulprits) break;
    if (c.cpu_avg >= kCulpritCpu) chosen.push_back(c);
  }
  if (mem_over) {
    // The copy is already in processor order, so with the stable sort the busier of two equally
    // large apps comes first.
    std::vector<store::Culprit> by_mem = candidates;
    std::stable_sort(
        by_mem.begin(), by_mem.end(),
        [](const store::Culprit& a, const store::Culprit& b) { return a.mem_peak > b.mem_peak; });
    by_mem.resize(std::min(by_mem.size(), kMemCulprits));
    for (store::Culprit& c : by_mem) {
      bool listed = std::any_of(chosen.begin(), chosen.end(),
                                [&c](const store::Culprit& x) { return x.key == c.key; });
      if (!listed) chosen.push_back(std::move(c));
    }
  }
  if (chosen.empty()) {
    candidates.resize(std::min(candidates.size(), kFallbackCulprits));
    chosen = std::move(candidates);
  }
  // Cuts from the end: with four busy and three large apps, the four busy ones and the largest
  // remain.
  if (chosen.size() > kCulpritLimit) chosen.resize(kCulpritLimit);
  return chosen;
}

// Down to the apps an episode can still name: the first counted (the
// fallback), and the busiest and the largest so far. An app dropped here
// that comes back starts its totals again.
void keep_likely_culprits(OpenEpisode& open) {
  // Ranks positions instead of moving the totals, so the kept apps can be copied in their
  // first-counted order, which the fallback relies on at the next trim.
  std::vector<size_t> order(open.totals.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::vector<bool> keep(open.totals.size(), false);
  for (size_t i = 0; i < std::min(kFallbackCulprits, keep.size()); ++i) keep[i] = true;
  auto keep_top = [&](auto greater) {
    const size_t n = std::min(kKeptByEach, order.size());
    // Only reorders the positions, so the second ranking can reuse `order` as the first one left
    // it.
    std::partial_sort(order.begin(), order.begin() + static_cast<ptrdiff_t>(n), order.end(),
                      greater);
    for (size_t i = 0; i < n; ++i) keep[order[i]] = true;
  };
  keep_top([&](size_t a, size_t b) {
    return rank(open.totals[a].cpu_sum) > rank(open.totals[b].cpu_sum);
  });
  keep_top([&](size_t a, size_t b) { return open.totals[a].mem_peak > open.totals[b].mem_peak; });
  std::vector<CulpritTotal> kept;
  kept.reserve(kKeptByEach * 2 + kFallbackCulprits);
  // Dropping totals shifts the positions of those behind them, so the index is rebuilt;
  // update_episode would otherwise add to the wrong app.
  open.index.clear();
  for (size_t i = 0; i < open.totals.size(); ++i) {
    if (!keep[i]) continue;
    // Has to come before the move below, which takes the key out of the old total.
    open.index.emplace(open.totals[i].key, kept.size());
    kept.push_back(std::move(open.totals[i]));
  }
  open.totals = std::move(kept);
}

}  // namespace

EpisodeOutcome record_sample(HistoryStore& store, uint64_t now, const PassSample& s) {
  add_to_minute(store, now, s.cpu, s.mem, s.gpu);
  prune(store, now);

  // A long silence means the PC slept: an open episode ends where it was,
  // without this sample.
  bool gap = store.last_sample_at && saturating_sub(now, *store.last_sample_at) > kGapSecs;
  // Set after the gap is measured and before the early return, so the next sample is not measured
  // against the time before the silence.
  store.last_sample_at = now;
  if (gap) {
    // Over samples from before the silence don't count towards opening an episode. With none open,
    // this sample goes on as the first of a new streak.
    store.streak = 0;
    if (store.open) return closed(store);
  }

  bool over = s.cpu >= store.cpu_threshold || s.mem >= store.mem_threshold;
  // Calm lies below the over limits, so a load hovering near a threshold doesn't end the episode.
  // Thresholds of 90 give calm below 75 for the processor and below 85 for memory; the floor of 10
  // keeps low thresholds reachable.
  float calm_cpu = std::max(store.cpu_threshold - 15.0f, 10.0f);
  float calm_mem = std::max(store.mem_threshold - 5.0f, 10.0f);
  bool calm = s.cpu < calm_cpu && s.mem < calm_mem;
  if (store.open) return extend_open(store, now, s, over, calm, calm_cpu, calm_mem);
  return follow_streak(store, now, s, over, calm);
}

void update_episode(HistoryStore& store, uint64_t now, float cpu, float mem, float gpu,
                    const std::vector<logic::AppGroup>& groups, bool over, bool calm) {
  // Needs an open episode; follow_streak sets one before its call.
  OpenEpisode& open = *store.open;
  ++open.samples;
  open.cpu_sum += cpu;
  // Comparisons with a value that is not a number fail: the peak stays.
  if (cpu > open.peak_cpu) open.peak_cpu = cpu;
  if (mem > open.peak_mem) open.peak_mem = mem;
  if (gpu > open.peak_gpu) open.peak_gpu = gpu;
  if (cpu >= store.cpu_threshold) ++open.cpu_over;
  if (mem >= store.mem_threshold) ++open.mem_over;
  // Samples between calm and over also move this on. It becomes the episode's end, so the calm
  // samples at the tail don't lengthen it.
  if (over || !calm) open.last_active = now;

  for (const logic::AppGroup& g : groups) {
    if (g.cpu < kCountedCpu && g.mem < kCountedMem && g.gpu < kCountedGpu) continue;
    // The index holds each app's position in `totals`. A new key gets the position that the
    // push_back right after it fills, so the two have to stay together.
    auto [it, added] = open.index.try_emplace(g.key, open.totals.size());
    if (added) open.totals.push_back(CulpritTotal{g.key, g.name, std::string(to_text(g.kind))});
    CulpritTotal& t = open.totals[it->second];
    t.cpu_sum += g.cpu;
    t.cpu_peak = std::max(t.cpu_peak, g.cpu);
    t.mem_peak = std::max(t.mem_peak, g.mem);
    t.gpu_sum += g.gpu;
  }
  // Runs after the loop because trimming replaces both the totals and the index.
  if (open.totals.size() > kMostTotals) keep_likely_culprits(open);
}

std::optional<store::Episode> close_episode(HistoryStore& store, OpenEpisode open) {
  store.calm.clear();
  store::Episode episode = summarize_episode(std::move(open));
  // Measured up to the last active sample, not to the time of closing. A shorter episode is not
  // stored, but the calm window has been cleared either way.
  if (saturating_sub(episode.end, episode.start) < kShortestEpisodeSecs) return std::nullopt;
  store.episodes.push_back(episode);
  if (store.episodes.size() > kEpisodeLimit) {
    // New episodes go to the back, so the surplus comes off the front.
    store.episodes.erase(store.episodes.begin(),
                         store.episodes.end() - static_cast<ptrdiff_t>(kEpisodeLimit));
  }
  return episode;
}

store::Episode summarize_episode(OpenEpisode open) {
  // Averages divide by all samples of the episode, including those where an app was too small to
  // count: 30% in 2 of 10 samples averages 6%.
  float n = static_cast<float>(std::max<uint32_t>(open.samples, 1));
  std::vector<store::Culprit> candidates;
  candidates.reserve(open.totals.size());
  for (CulpritTotal& t : open.totals) {
    candidates.push_back(store::Culprit{std::move(t.key), std::move(t.name), std::move(t.kind),
                                        t.cpu_sum / n, t.cpu_peak, t.mem_peak, t.gpu_sum / n});
  }
  store::Episode e;
  e.culprits = choose_culprits(std::move(candidates), open.mem_over > 0);
  using enum store::EpisodeReason;
  // An episode opens on an over sample, so no memory sample over means the processor caused it;
  // "both" needs at least one sample over for each.
  e.reason = store::to_text(open.mem_over == 0 ? cpu : open.cpu_over == 0 ? memory : both);
  // The first game in culprit order is named; one that did not make the list is not.
  for (const store::Culprit& c : e.culprits) {
    if (c.kind == to_text(logic::AppKind::game)) {
      e.game = c.name;
      break;
    }
  }
  e.start = open.start;
  // Keeps the end from falling before the start if the clock was set back meanwhile.
  e.end = std::max(open.last_active, open.start);
  e.avg_cpu = open.cpu_sum / n;
  e.peak_cpu = open.peak_cpu;
  e.peak_mem = open.peak_mem;
  e.peak_gpu = open.peak_gpu;
  return e;
}

}  // namespace trovik::history
