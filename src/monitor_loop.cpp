/*
 * Runs the loop that sleeps one interval, samples the machine and hands the sample on. Each sample
 * goes into the history; an episode that opens may raise an alert, one that closes is saved, and a
 * pass counter decides when game boost, regular saves and the slower jobs run. Those jobs then
 * compare clock stamps kept in the shared state, so they can be tried often but act seldom.
 * Sampling copies what the pass needs, which lets the rest run without the monitor lock.
 */
#include "monitor_loop.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>
#include <utility>

#include "base/numbers.h"
#include "base/utf8.h"
#include "boost/boost.h"
#include "core/app_handle.h"
#include "core/log.h"
#include "core/runtime.h"
#include "logic/monitor.h"
#include "platform/memory.h"
#include "store/settings.h"
#include "store/state.h"
#include "winps/winps.h"

namespace trovik {
namespace {

constexpr uint64_t kAlertSpacingSecs = 600;
constexpr uint64_t kBoostEvery = 10;
constexpr uint64_t kSaveEvery = 100;
// The periodic jobs: about a minute after start at the default interval, then
// hourly.
constexpr uint64_t kJobsEvery = 1200;
// Compared with the remainder of the pass number, so the jobs run on passes 20, 1220, 2420 and so
// on; a value of kJobsEvery or more would match no pass.
constexpr uint64_t kJobsAt = 20;
constexpr uint64_t kHealthEverySecs = 21'600;
constexpr uint64_t kUpdateEverySecs = 86'400;

// A game that keeps alerts quiet: busy, or holding much memory.
constexpr float kGamingCpu = 5.0f;
constexpr uint64_t kGamingMem = 524'288'000;  // 500 MiB

// Sticks at the largest value instead of wrapping: with t 10 below the maximum and 600 added, a
// wrapped sum would be 589 and the wait would look long over.
uint64_t later(uint64_t t, uint64_t secs) {
  return t > std::numeric_limits<uint64_t>::max() - secs ? std::numeric_limits<uint64_t>::max()
                                                         : t + secs;
}

// A percent with no decimals, halves to even (44.5 reads 44).
std::string whole(float percent) {
  char buf[64];
  auto done = std::to_chars(buf, buf + sizeof buf, percent, std::chars_format::fixed, 0);
  return std::string(buf, done.ptr);
}

bool gaming(const std::vector<logic::AppGroup>& groups) {
  return std::any_of(groups.begin(), groups.end(), [](const logic::AppGroup& g) {
    return g.kind == logic::AppKind::game && (g.cpu >= kGamingCpu || g.mem >= kGamingMem);
  });
}

// Called only for an episode that just opened, so an alert held back here is not sent later for
// that episode. The stamp moves only when a notice goes out: after one at 1000, an opening at 1599
// stays silent and one at 1600 may speak.
void alert_step(LoopState& loop, const history::EpisodeOutcome& opened,
                const history::PassSample& sample, const store::Settings& settings, uint64_t now,
                const LoopHooks& hooks) {
  if (!settings.alerts) return;
  if (settings.quiet_while_gaming && gaming(sample.groups)) return;
  if (now < later(loop.last_alert_at, kAlertSpacingSecs)) return;
  Notice notice = overload_alert(opened.cpu, opened.mem, opened.culprit,
                                 static_cast<float>(settings.alert_cpu));
  hooks.notify(notice.title, notice.body);
  loop.last_alert_at = now;
}

// The stamp comes first, so a slow or failing refresh is not started twice.
void health_job(const AppState& state, uint64_t now, const LoopHooks& hooks) {
  {
    auto cache = state.health_cache->lock();
    // A clock set back gives a difference of 0, which reads as fresh: with a stamp of 100000 the
    // refresh waits until the clock reaches 121600.
    if (saturating_sub(now, cache->fetched_at) < kHealthEverySecs) return;
    cache->fetched_at = hooks.now();
  }
  hooks.start_health_refresh(state.health_cache);
}

void weekly_job(const AppState& state, uint64_t now, const LoopHooks& hooks) {
  uint64_t last = state.notes->lock()->last_weekly;
  if (last == 0) {
    // The first week is counted from here.
    state.notes->lock()->last_weekly = now;
    return;
  }
  if (now < later(last, kWeekSecs)) return;
  std::optional<Notice> notice;
  {
    auto history = state.history->lock();
    notice = weekly_summary(history->episodes, now);
  }
  if (notice) hooks.notify(notice->title, notice->body);
  // Moved on even when there was nothing to tell, so a quiet week is not summed up again at the
  // next run of the jobs.
  state.notes->lock()->last_weekly = now;
  hooks.save();
}

void store_update_result(const AppState& state, Result<std::optional<updates::UpdateInfo>> found) {
  if (!found) return;  // the check has logged its error; the stored offer stays
  if (*found) core::write_log("INFO", "update available: " + (*found)->version);
  *state.available_update->lock() = std::move(*found);
}

// The check runs as background work and stores its own result, so a stalled
// connection holds up sampling for update_timeout at most.
void update_job(const AppState& state, uint64_t now, const LoopHooks& hooks) {
  const UpdateCheckHook& update = hooks.update;
  if (!update.check || !update.configured || !update.configured()) return;
  {
    // Stamped before checking: a failed check waits a full day too.
    auto notes = state.notes->lock();
    if (now < later(notes->last_update_check, kUpdateEverySecs)) return;
    notes->last_update_check = hooks.now();
  }
  // The job gets its own copies of the state and the check, because it may still be running after
  // this pass has stopped waiting and returned.
  auto started = core::background_work().start(
      [state, check = update.check](std::stop_token) { store_update_result(state, check()); });
  if (!started) {
    core::write_log("ERROR", "update check: " + started.error());
    return;
  }
  if (started->wait_for(hooks.update_timeout, hooks.stop) || hooks.stop.stop_requested()) return;
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(hooks.update_timeout).count();
  core::write_log("ERROR", "update check: no answer within " + std::to_string(secs) + " s");
}

// The update check goes last because it may wait for as long as update_timeout, and the other two
// should not be held up by it.
void periodic_jobs(const AppState& state, const store::Settings& settings, uint64_t now,
                   const LoopHooks& hooks) {
  health_job(state, now, hooks);
  if (settings.weekly_summary) weekly_job(state, now, hooks);
  if (settings.check_updates) update_job(state, now, hooks);
}

void start_refresh(const SharedPtr<CachedValue>& cache) {
  auto started = core::background_work().start(
      [cache](std::stop_token stop) { winps::refresh_health(cache, stop); });
  // On failure the stamp stays: the next try comes with the next six-hour
  // window.
  if (!started) core::write_log("ERROR", "health refresh: " + started.error());
}

}  // namespace

history::PassSample take_sample(Shared<logic::MonitorState>& monitor) {
  auto m = monitor.lock();
  logic::sample_system(*m);
  return history::PassSample{.cpu = m->cpu,
                             .mem = logic::memory_percent(*m),
                             .gpu = m->gpu,
                             .groups = logic::clone_app_groups(m->groups)};
}

void run_pass(const AppState& state, LoopState& loop, const history::PassSample& sample,
              const LoopHooks& hooks) {
  // Counted before the checks below, so the first boost comes on pass 10, not on the very first
  // pass. A sampling that throws does not reach this line and is not counted.
  ++loop.passes;
  uint64_t now = hooks.now();
  history::EpisodeOutcome outcome = history::record_sample(*state.history->lock(), now, sample);
  store::Settings settings = state.settings->snapshot();

  if (outcome.kind == history::EpisodeOutcome::Kind::closed) hooks.save();
  if (outcome.kind == history::EpisodeOutcome::Kind::opened) {
    alert_step(loop, outcome, sample, settings, now, hooks);
  }
  if (loop.passes % kBoostEvery == 0) {
    boost::apply_game_boost(*state.boost->lock(), sample.groups, settings.game_boost,
                            *hooks.priority);
  }
  if (loop.passes % kSaveEvery == 0) hooks.save();
  if (loop.passes % kJobsEvery == kJobsAt) periodic_jobs(state, settings, now, hooks);
}

// Without a culprit both loads are given. Otherwise the load is compared before rounding: with
// alert_cpu 90, a load of 90 gives the culprit's own peak share of the processor, while 89.6 takes
// the memory text.
Notice overload_alert(float cpu, float mem, const std::optional<store::Culprit>& culprit,
                      float alert_cpu) {
  Notice notice{"Your PC is overloaded", {}};
  if (!culprit) {
    notice.body = "CPU " + whole(cpu) + "%, memory " + whole(mem) + "%. Open Trovik to see why.";
  } else if (cpu >= alert_cpu) {
    notice.body = culprit->name + " is using " + whole(culprit->cpu_peak) +
                  "% of your processor. Open Trovik to see why.";
  } else {
    notice.body = "Memory is " + whole(mem) + "% full. " + culprit->name + " is using " +
                  core::format_bytes(culprit->mem_peak) + ".";
  }
  return notice;
}

std::optional<Notice> weekly_summary(const std::vector<store::Episode>& episodes, uint64_t now) {
  uint64_t this_week = 0, previous = 0;
  // Names that came first in an episode's culprits, in the order first met.
  std::vector<std::pair<std::string_view, uint64_t>> causes;
  for (const store::Episode& e : episodes) {
    // An episode exactly kWeekSecs old counts for the week before, and one twice that old for
    // neither; a start later than now falls in this week.
    if (now < later(e.start, kWeekSecs)) {
      ++this_week;
      if (e.culprits.empty()) continue;
      std::string_view name = e.culprits.front().name;
      auto it = std::find_if(causes.begin(), causes.end(),
                             [name](const auto& c) { return c.first == name; });
      if (it == causes.end()) {
        causes.emplace_back(name, 1);
      } else {
        ++it->second;
      }
    } else if (now < later(e.start, 2 * kWeekSecs)) {
      ++previous;
    }
  }
  if (this_week == 0 && previous == 0) return std::nullopt;

  Notice notice;
  notice.title = this_week == 0 ? "Your PC this week: no slowdowns"
                 : this_week == 1
                     ? "Your PC this week: 1 slowdown"
                     : "Your PC this week: " + std::to_string(this_week) + " slowdowns";
  // Stays empty when the week before had no slowdown and this one did. Three now and five before
  // give "2 fewer than the week before."
  std::string comparison;
  if (this_week < previous) {
    comparison = std::to_string(previous - this_week) + " fewer than the week before.";
  } else if (this_week == previous) {
    comparison = "The same as the week before.";
  } else if (previous != 0) {
    comparison = std::to_string(this_week - previous) + " more than the week before.";
  }
  std::string top;
  if (!causes.empty()) {
    // The most frequent; the first met wins a tie.
    auto best = causes.begin();
    for (auto it = causes.begin(); it != causes.end(); ++it) {
      if (it->second > best->second) best = it;
    }
    top = " Top cause: " + std::string(best->first) + " (" + std::to_string(best->second) + " of " +
          std::to_string(this_week) + ").";
  }
  // The top cause starts with a blank that parts it from the comparison; when there is no
  // comparison, the trim removes that blank.
  notice.body = std::string(trim_ascii(comparison + top));
  return notice;
}

// The hooks keep a reference to app, which must outlive them, but their own copy of state. The
// stop token stays empty here, so the caller must set one for the loop to end.
LoopHooks system_loop_hooks(const AppState& state, core::AppHandle& app) {
  LoopHooks hooks;
  hooks.now = [] { return core::unix_now(); };
  hooks.notify = [&app](const std::string& title, const std::string& body) {
    app.notify(title, body);
  };
  hooks.save = [state] { save_state(state); };
  hooks.start_health_refresh = start_refresh;
  hooks.priority = &platform::system_priority_control();
  return hooks;
}

void monitor_loop(const AppState& state, const LoopHooks& hooks) {
  LoopState loop;
  for (;;) {
    // Read afresh each time: a new interval applies from the next pass.
    auto interval = std::chrono::duration<double, std::milli>(
        static_cast<double>(store::sample_interval_ms.load(std::memory_order_relaxed)));
    // The sleep comes first, so the first sample is taken one interval after the start. The loop
    // returns only here: a stop asked for during a pass takes effect once that pass is over.
    if (!core::sleep_unless_stopped(
            hooks.stop, std::chrono::duration_cast<std::chrono::nanoseconds>(interval))) {
      return;
    }
    try {
      history::PassSample sample = take_sample(*state.monitor);
      run_pass(state, loop, sample, hooks);
    } catch (...) {
      core::handle_panic(std::current_exception());
    }
    // What a large call left free since the last pass goes back now, and
    // once a minute whatever else lies free.
    platform::give_back_free_memory_if_asked();
  }
}

}  // namespace trovik
