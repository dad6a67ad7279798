/*
 * Drives the monitor loop's pass function by hand and checks which work falls on which pass and at
 * which second. LoopRig holds the state, the loop counters and a clock that moves when a test runs
 * a pass; its hooks write down what they were asked to do, and the tests compare those records.
 * Timed jobs are tried at their limit and one second short of it. The last tests use real threads:
 * a check that hangs must not hold up a pass, and a stop request must end the wait and the loop
 * itself.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime.h"
#include "history/history_fixtures.h"
#include "monitor_loop.h"
#include "platform/process_info.h"

namespace trovik::history {
namespace {

using platform::PriorityClass;
using test::group;
using test::kMiB;
using test::sample;

// Priorities that also note the pass of every change.
struct PassRecorder : platform::RecordingPriorityControl {
  // Has to point at the counters before the first change arrives; LoopRig's constructor sets it.
  const LoopState* loop = nullptr;
  std::vector<uint64_t> passes;
  // Noted before the base call, so a change that the base turns down would be in the list as well.
  // The counter already holds the running pass's own number: a change made in pass 10 is noted as
  // 10.
  bool set_priority(uint32_t pid, PriorityClass priority) override {
    passes.push_back(loop->passes);
    return RecordingPriorityControl::set_priority(pid, priority);
  }
};

// run_pass over a fresh state with recording hooks and a clock of its own.
struct LoopRig {
  AppState state;
  LoopState loop;
  LoopHooks hooks;
  PassRecorder priority;
  // In seconds, and far more than two weeks (1'209'600), so tests can subtract weeks from it
  // without the unsigned value wrapping.
  uint64_t clock = 10'000'000;
  std::vector<Notice> notices;
  std::vector<uint64_t> saves;      // pass of each save
  std::vector<uint64_t> refreshes;  // pass of each health refresh started
  uint64_t stamp_at_refresh = 0;

  // The hooks keep this and the address of priority, so a rig has to stay where it was built: a
  // copy's hooks would still write into the first rig.
  LoopRig() {
    priority.loop = &loop;
    hooks.now = [this] { return clock; };
    hooks.notify = [this](const std::string& title, const std::string& body) {
      notices.push_back({title, body});
    };
    hooks.save = [this] { saves.push_back(loop.passes); };
    hooks.start_health_refresh = [this](const SharedPtr<CachedValue>& cache) {
      refreshes.push_back(loop.passes);
      // Read at the moment of the call, which lets a test tell a stamp set before the refresh
      // starts from one set after it.
      stamp_at_refresh = cache->lock()->fetched_at;
    };
    hooks.priority = &priority;
  }

  // The clock moves before the pass runs, so the first pass of a fresh rig happens at 10'000'003.
  // The arithmetic in the tests counts on the default step of 3 seconds: 20 passes take 60
  // seconds.
  void pass(const PassSample& s, uint64_t dt = 3) {
    clock += dt;
    run_pass(state, loop, s, hooks);
  }
  // Runs pass 20, where the periodic jobs run.
  void periodic_pass() {
    // run_pass raises the counter itself, so 19 makes the next pass number 20. The clock still
    // advances by a single step, not by 20 of them.
    loop.passes = 19;
    pass(sample(10, 10));
  }
  // The settings stay locked while change runs, so change must not lock them again. As a plain
  // function pointer it accepts lambdas that capture nothing.
  void settings(void (*change)(store::Settings&)) { change(*state.settings->lock()); }
};

TEST(PassCounters, BoostSaveAndPeriodicJobsFollowThePassNumber) {
  LoopRig rig;
  rig.settings([](store::Settings& s) { s.game_boost = true; });
  // The health refresh never stamps, so every periodic block starts one.
  rig.hooks.start_health_refresh = [&rig](const SharedPtr<CachedValue>& cache) {
    rig.refreshes.push_back(rig.loop.passes);
    // Makes the cache look as if it had not been refreshed. Without this just one refresh would
    // start, since 2500 passes of 3 seconds are 7'500 seconds, well short of the six hours between
    // refreshes.
    cache->lock()->fetched_at = 0;
  };
  for (uint32_t pass = 1; pass <= 2500; ++pass) {
    // A new busy app each pass: each boost lowers the one that runs then.
    // Never this test's own id, which boost leaves alone.
    uint32_t pid = platform::current_pid() + pass;
    rig.priority.processes[pid] = {.start_time = 1};
    rig.pass(sample(10, 10,
                    {group("game", logic::AppKind::game, 10),
                     group("app", logic::AppKind::app, 5, 0, 0, {pid})}));
  }
  std::vector<uint64_t> boosts, saves;
  for (uint64_t p = 10; p <= 2500; p += 10) boosts.push_back(p);
  for (uint64_t p = 100; p <= 2500; p += 100) saves.push_back(p);
  // The lists are compared whole, so a second priority change or save within one pass fails as
  // surely as a missed one. The refreshes below show the periodic block coming back after 1'200
  // passes, an hour at 3 seconds each.
  EXPECT_EQ(rig.priority.passes, boosts);
  EXPECT_EQ(rig.saves, saves);
  EXPECT_EQ(rig.refreshes, (std::vector<uint64_t>{20, 1220, 2420}));
}

TEST(PassCounters, BoostFollowsTheSettingOfThePass) {
  LoopRig rig;
  rig.priority.processes[7] = {.start_time = 1};
  auto groups = [] {
    return std::vector<logic::AppGroup>{group("game", logic::AppKind::game, 10),
                                        group("app", logic::AppKind::app, 5, 0, 0, {7})};
  };
  // Makes this pass number 10, one that boosts when the setting allows it; on another pass the
  // missing calls would prove nothing.
  rig.loop.passes = 9;
  rig.pass(sample(10, 10, groups()));
  EXPECT_TRUE(rig.priority.calls.empty());  // game_boost is off by default
  EXPECT_FALSE(rig.state.boost->lock()->game);

  rig.settings([](store::Settings& s) { s.game_boost = true; });
  // Again leads to a multiple of ten, so the setting switched on just before is what makes the
  // difference.
  rig.loop.passes = 19;
  rig.pass(sample(10, 10, groups()));
  EXPECT_EQ(rig.state.boost->lock()->game, "game app");
  EXPECT_EQ(rig.priority.processes[7].priority, PriorityClass::below_normal);
}

TEST(EpisodeSaves, AStoredEpisodeIsSavedAndADroppedOneIsNot) {
  LoopRig stored;
  for (int i = 0; i < 11; ++i) stored.pass(sample(95, 50));
  for (int i = 0; i < 20; ++i) stored.pass(sample(20, 20));
  // The twentieth calm sample closes the episode, so the save falls on pass 11 + 20 = 31. That is
  // no multiple of 100, so it is not the regular save.
  EXPECT_EQ(stored.saves, (std::vector<uint64_t>{31}));
  EXPECT_EQ(stored.state.history->lock()->episodes.size(), 1u);

  LoopRig dropped;
  for (int i = 0; i < 3; ++i) dropped.pass(sample(95, 50));
  // The three samples span just 6 seconds. The gap of 301 seconds closes their episode at this
  // sample, and one that short is dropped, which leaves nothing to save.
  dropped.pass(sample(20, 20), 301);
  EXPECT_TRUE(dropped.saves.empty());
  EXPECT_TRUE(dropped.state.history->lock()->episodes.empty());
  EXPECT_FALSE(dropped.state.history->lock()->open);
}

// ---- the overload alert -------------------------------------------------------

TEST(OverloadAlert, Texts) {
  auto chrome = [](float cpu, uint64_t mem) {
    // Both processor figures get the same value, so these texts do not show which of the two the
    // alert reads.
    return store::Culprit{"chrome", "Chrome", "app", cpu, cpu, mem, 0};
  };
  struct Case {
    float cpu, mem;
    std::optional<store::Culprit> culprit;
    float alert_cpu;
    const char* body;
  };
  // The processor's share against alert_cpu picks the wording: 85 reaches a limit of 80, so the
  // processor is blamed despite memory at 95, whereas 89.9 misses 90 and memory is blamed. Without
  // a culprit both shares are given. Halves round to the even number: 44.5 becomes 44 and 45.5
  // becomes 46. Memory amounts go by 1024: 1536 MiB reads 1.5 GB, while 700 MiB stays at 700 MB.
  const Case cases[] = {
      {95.4f, 44.5f, std::nullopt, 90, "CPU 95%, memory 44%. Open Trovik to see why."},
      {99.6f, 45.5f, std::nullopt, 90, "CPU 100%, memory 46%. Open Trovik to see why."},
      {90, 50, chrome(44.5f, 0), 90,
       "Chrome is using 44% of your processor. Open Trovik to see why."},
      {92, 50, chrome(45.5f, 0), 90,
       "Chrome is using 46% of your processor. Open Trovik to see why."},
      {85, 95, chrome(3, 0), 80, "Chrome is using 3% of your processor. Open Trovik to see why."},
      {89.9f, 93.5f, chrome(3, 1536 * kMiB), 90, "Memory is 94% full. Chrome is using 1.5 GB."},
      {50, 91, chrome(3, 700 * kMiB), 90, "Memory is 91% full. Chrome is using 700 MB."},
  };
  for (const Case& c : cases) {
    Notice n = overload_alert(c.cpu, c.mem, c.culprit, c.alert_cpu);
    EXPECT_EQ(n.title, "Your PC is overloaded");
    EXPECT_EQ(n.body, c.body);
  }
}

// Opens an episode with three over samples, or closes the open one with a
// gap and a calm sample.
void open_episode(LoopRig& rig, const PassSample& s) {
  // The third sample is the one that opens, so the opening and its alert fall 9 seconds after the
  // clock's reading at the call.
  for (int i = 0; i < 3; ++i) rig.pass(s);
}
// After such a gap one calm sample is enough to close, where calm samples at the usual pace take
// twenty. A caller that needs an exact time passes its own gap.
void close_with_gap(LoopRig& rig, uint64_t gap = 301) { rig.pass(sample(20, 20), gap); }

TEST(OverloadAlert, ShownOnOpeningAtMostEveryTenMinutes) {
  // The groups lead in different things, so each kind of alert has to choose by its own measure:
  // chrome uses more processor (40 against 30), win holds more memory, and 5000 / 1024 gives the
  // 4.9 GB of the second alert.
  std::vector<logic::AppGroup> groups = {group("win", logic::AppKind::system, 30, 5000 * kMiB),
                                         group("chrome", logic::AppKind::app, 40, 1536 * kMiB)};
  for (uint64_t after : {599u, 600u}) {
    SCOPED_TRACE(after);
    LoopRig rig;
    open_episode(rig, sample(95, 50, groups));
    ASSERT_EQ(rig.notices.size(), 1u);
    EXPECT_EQ(rig.notices[0].title, "Your PC is overloaded");
    EXPECT_EQ(rig.notices[0].body,
              "chrome app is using 40% of your processor. Open Trovik to see why.");
    uint64_t first = rig.clock;

    for (int i = 0; i < 20; ++i) rig.pass(sample(20, 20));  // closes
    open_episode(rig, sample(50, 95, groups));              // opens again, silently
    // The silent opening comes 69 seconds after the alert: 20 calm passes and 3 over ones, 3
    // seconds each. It must not restart the ten minutes, or the opening at 600 seconds would be
    // held back too.
    EXPECT_EQ(rig.notices.size(), 1u);
    EXPECT_TRUE(rig.state.history->lock()->open);

    // The next episode opens `after` seconds after the first alert.
    close_with_gap(rig, first + after - 9 - rig.clock);
    // The gap is computed so that these three passes end on the wanted second. The clock stood at
    // first + 69; for 600 the gap is 522, which leads to first + 591, and 9 seconds more make 600.
    open_episode(rig, sample(50, 95, groups));
    ASSERT_EQ(rig.clock, first + after);
    ASSERT_EQ(rig.notices.size(), after == 600 ? 2u : 1u);
    if (after == 600) {
      EXPECT_EQ(rig.notices[1].body, "Memory is 95% full. win app is using 4.9 GB.");
    }
  }
}

TEST(OverloadAlert, HeldBackWhileGamingOrSwitchedOff) {
  using enum logic::AppKind;
  struct Case {
    const char* name;
    bool alerts, quiet;
    logic::AppGroup game;
    bool alerted;
  };
  // One high figure is enough for a game to count: 5 % of the processor with no memory, or 600 MiB
  // at 1 %. With 4 % and 400 MiB it is too low on both.
  const Case cases[] = {
      {"a game holding 600 MiB at 1 %", true, true, group("g", game, 1, 600 * kMiB), false},
      {"a game at 5 %", true, true, group("g", game, 5), false},
      {"a game at 4 % holding 400 MiB does not count", true, true, group("g", game, 4, 400 * kMiB),
       true},
      {"quiet_while_gaming off", true, false, group("g", game, 50, 600 * kMiB), true},
      {"alerts off", false, false, group("a", app, 1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopRig rig;
    rig.state.settings->lock()->alerts = c.alerts;
    rig.state.settings->lock()->quiet_while_gaming = c.quiet;
    open_episode(rig, sample(95, 50, {c.game}));
    EXPECT_EQ(rig.notices.size(), c.alerted ? 1u : 0u);
    EXPECT_TRUE(rig.state.history->lock()->open);  // recorded all the same
    if (c.alerted) continue;
    // Nothing was shown, so nothing holds the next alert back.
    close_with_gap(rig);
    rig.state.settings->lock()->alerts = true;
    // Opens 301 + 9 = 310 seconds after the silent episode did, well inside ten minutes, so it
    // would stay silent if the held-back alert had been noted as shown. The sample has no groups,
    // so no game holds it back either.
    open_episode(rig, sample(95, 50));
    EXPECT_EQ(rig.notices.size(), 1u);
  }
}

// ---- the weekly summary -------------------------------------------------------

constexpr uint64_t kNow = 100'000'000;
constexpr uint64_t kWeek = 604'800;

store::Episode ep(uint64_t start, std::vector<std::string> culprit_names = {}) {
  store::Episode e{.start = start, .end = start + 60};
  // Key and name are the same, so the tests do not show by which of them causes are counted.
  for (auto& name : culprit_names) e.culprits.push_back(store::Culprit{.key = name, .name = name});
  return e;
}

TEST(WeeklySummary, Texts) {
  const uint64_t this_week = kNow - 1000;
  // Episodes go into a week by their start. In the case of the week edges, the one that starts
  // exactly a week ago ends 60 seconds later, inside this week, and still counts for the week
  // before.
  const uint64_t last_week = kNow - kWeek - 1000;
  struct Case {
    const char* name;
    std::vector<store::Episode> episodes;
    const char* title;  // null: no notice
    const char* body;
  };
  // Only the first culprit of an episode is counted. In the case with 3 this week, {B}, {A, B} and
  // {A} give A two and B one; with every culprit counted they would tie at two, and B, met first,
  // would win. The comparison is left out when the week before had no slowdown, the top cause when
  // this week's episodes name nobody.
  const Case cases[] = {
      {"none in either week", {ep(kNow - 2 * kWeek)}, nullptr, nullptr},
      {"0 this week, 3 before",
       {ep(last_week, {"A"}), ep(last_week), ep(last_week)},
       "Your PC this week: no slowdowns",
       "3 fewer than the week before."},
      {"1 this week, none before",
       {ep(this_week, {"Chrome", "Code"})},
       "Your PC this week: 1 slowdown",
       "Top cause: Chrome (1 of 1)."},
      {"2 this week without culprits",
       {ep(this_week), ep(this_week)},
       "Your PC this week: 2 slowdowns",
       ""},
      {"3 this week, 1 before",
       {ep(last_week, {"Old"}), ep(this_week, {"B"}), ep(this_week, {"A", "B"}),
        ep(this_week, {"A"})},
       "Your PC this week: 3 slowdowns",
       "2 more than the week before. Top cause: A (2 of 3)."},
      {"2 and 2, equal counts: the first met",
       {ep(last_week), ep(last_week), ep(this_week, {"B"}), ep(this_week, {"A"})},
       "Your PC this week: 2 slowdowns",
       "The same as the week before. Top cause: B (1 of 2)."},
      {"1 this week, 2 before, no culprit",
       {ep(last_week), ep(last_week), ep(this_week)},
       "Your PC this week: 1 slowdown",
       "1 fewer than the week before."},
      // Exactly a week old belongs to the week before; two weeks old to neither.
      {"the week edges",
       {ep(kNow - kWeek + 1, {"A"}), ep(kNow - kWeek), ep(kNow - 2 * kWeek + 1),
        ep(kNow - 2 * kWeek)},
       "Your PC this week: 1 slowdown",
       "1 fewer than the week before. Top cause: A (1 of 1)."},
      {"an episode from the future counts as this week",
       {ep(kNow + 500, {"A"})},
       "Your PC this week: 1 slowdown",
       "Top cause: A (1 of 1)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // For the start 500 seconds ahead, an unsigned now - start would wrap to a huge age and put
    // the episode in neither week.
    auto notice = weekly_summary(c.episodes, kNow);
    if (!c.title) {
      EXPECT_FALSE(notice);
      continue;
    }
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->title, c.title);
    EXPECT_EQ(notice->body, c.body);
  }
}

TEST(WeeklySummary, RunsWeeklyFromTheFirstPeriodicBlock) {
  struct Case {
    const char* name;
    bool on;
    uint64_t last_weekly;  // relative to the clock at the pass; 0 = never
    std::vector<store::Episode> episodes;
    uint64_t expect_last;  // 0: unchanged
    size_t notices, saves;
  };
  // The time of a fresh rig's first pass. The cases are built on it, and the assertion after the
  // pass guards it.
  const uint64_t pass_time = 10'000'000 + 3;
  // A last_weekly of 0 just starts the week, whatever episodes there are, without a notice or a
  // save. After that the summary is due at exactly 604'800 seconds and not at 604'799. Switched
  // off, it leaves even a stamp two weeks old as it is.
  const Case cases[] = {
      {"first run: the week starts now", true, 0, {ep(pass_time - 10, {"A"})}, pass_time, 0, 0},
      {"not a week yet", true, pass_time - kWeek + 1, {ep(pass_time - 10)}, 0, 0, 0},
      {"a quiet week: no notice, but stamped and saved",
       true,
       pass_time - kWeek,
       {},
       pass_time,
       0,
       1},
      {"a week with a slowdown",
       true,
       pass_time - kWeek,
       {ep(pass_time - 10, {"A"})},
       pass_time,
       1,
       1},
      {"switched off", false, pass_time - 2 * kWeek, {ep(pass_time - 10, {"A"})}, 0, 0, 0},
      {"off on the first run too", false, 0, {}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopRig rig;
    rig.state.settings->lock()->weekly_summary = c.on;
    rig.state.notes->lock()->last_weekly = c.last_weekly;
    rig.state.history->lock()->episodes = c.episodes;
    rig.state.health_cache->lock()->fetched_at = pass_time;  // no refresh in the way
    rig.periodic_pass();
    ASSERT_EQ(rig.clock, pass_time);
    EXPECT_EQ(rig.state.notes->lock()->last_weekly, c.expect_last ? c.expect_last : c.last_weekly);
    EXPECT_EQ(rig.notices.size(), c.notices);
    // Pass 20 is no multiple of 100 and no episode closes in it, so a save counted here is the
    // summary's own.
    EXPECT_EQ(rig.saves.size(), c.saves);
  }
  LoopRig rig;
  // Not 0, which would mean never and just start the week; with 1 the summary is long overdue.
  rig.state.notes->lock()->last_weekly = 1;
  rig.state.history->lock()->episodes = {ep(rig.clock - 10, {"Game"})};
  rig.periodic_pass();
  ASSERT_EQ(rig.notices.size(), 1u);
  EXPECT_EQ(rig.notices[0].title, "Your PC this week: 1 slowdown");
  EXPECT_EQ(rig.notices[0].body, "Top cause: Game (1 of 1).");
}

// ---- the health refresh ----------------------------------------------------

TEST(HealthRefresh, StartsEverySixHoursStampedFirst) {
  const uint64_t pass_time = 10'000'000 + 3;
  struct Case {
    uint64_t fetched_at;
    bool started;
  };
  // Due at exactly 21'600 seconds, not a second earlier. A stamp ahead of the clock has to count
  // as fresh; an unsigned pass_time - fetched_at would wrap to a huge age and start a refresh.
  const Case cases[] = {
      {0, true},
      {pass_time - 21'600, true},
      {pass_time - 21'599, false},
      {pass_time + 5000, false},  // a clock that went back
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fetched_at);
    LoopRig rig;
    rig.state.health_cache->lock()->fetched_at = c.fetched_at;
    // The clock read for the stamp is a later one than the pass's.
    rig.hooks.now = [&rig, reads = uint64_t{0}]() mutable { return rig.clock + 7 * reads++; };
    rig.periodic_pass();
    EXPECT_EQ(rig.refreshes.size(), c.started ? 1u : 0u);
    if (c.started) {
      // The first clock read gives the pass its time, and the second, 7 seconds on, is the stamp.
      // The hook already found it in the cache, which proves the order: stamp first, then start.
      EXPECT_EQ(rig.stamp_at_refresh, pass_time + 7);
      EXPECT_EQ(rig.state.health_cache->lock()->fetched_at, pass_time + 7);
    } else {
      EXPECT_EQ(rig.state.health_cache->lock()->fetched_at, c.fetched_at);
    }
  }
}

// ---- the daily update check ------------------------------------------------

using Found = Result<std::optional<updates::UpdateInfo>>;

struct UpdateRig : LoopRig {
  int checks = 0;
  uint64_t stamp_seen = 0;
  UpdateRig(bool configured, Found found) {
    // The time the first pass will have, so the health data counts as just fetched and its refresh
    // takes no clock read. That keeps the update stamp the second read, 5 seconds after the pass's
    // own.
    state.health_cache->lock()->fetched_at = clock + 3;
    hooks.now = [this, reads = uint64_t{0}]() mutable { return clock + 5 * reads++; };
    hooks.update.configured = [configured] { return configured; };
    // Runs on a thread of its own while the pass waits for the answer. The plain members it writes
    // are meant to be read after a pass that got that answer.
    hooks.update.check = [this, found] {
      ++checks;
      stamp_seen = state.notes->lock()->last_update_check;
      return found;
    };
  }
};

TEST(UpdateCheck, DailyStampedFirstAndStored) {
  const updates::UpdateInfo newer{"0.3.0", "Fixes", "2025-01-02 3:04:05.0 +00:00:00"};
  const updates::UpdateInfo older{"0.2.9", "", ""};
  const uint64_t pass_time = 10'000'000 + 3;
  struct Case {
    const char* name;
    bool configured;
    bool on;
    uint64_t last_check;
    Found found;
    bool checked;
    std::optional<updates::UpdateInfo> available;  // before: `older`
  };
  // err(...) is a failed check, while an empty optional is a successful one that found nothing:
  // the first keeps the older offer, the second clears it. A check is due at 86'400 seconds but
  // not at 86'399, and a last_check of 0 is due at once.
  const Case cases[] = {
      {"an update offered", true, true, 0, std::optional(newer), true, newer},
      {"nothing offered", true, true, pass_time - 86'400, std::optional<updates::UpdateInfo>(),
       true, std::nullopt},
      {"a failed check keeps the offer", true, true, 0, err("offline"), true, older},
      {"checked within the day", true, true, pass_time - 86'399, std::optional(newer), false,
       older},
      {"no update key", false, true, 0, std::optional(newer), false, older},
      {"switched off", true, false, 0, std::optional(newer), false, older},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateRig rig(c.configured, c.found);
    rig.state.settings->lock()->check_updates = c.on;
    rig.state.notes->lock()->last_update_check = c.last_check;
    *rig.state.available_update->lock() = older;
    rig.periodic_pass();
    EXPECT_EQ(rig.checks, c.checked ? 1 : 0);
    // The stamp is the second clock read of the pass, made before the check.
    uint64_t stamp = c.checked ? pass_time + 5 : c.last_check;
    // Holds for the failed check too: it is stamped like a successful one, so the next attempt
    // also waits a day.
    EXPECT_EQ(rig.state.notes->lock()->last_update_check, stamp);
    if (c.checked) {
      EXPECT_EQ(rig.stamp_seen, stamp);
    }
    auto available = rig.state.available_update->snapshot();
    ASSERT_EQ(available.has_value(), c.available.has_value());
    if (available) {
      EXPECT_EQ(available->version, c.available->version);
    }
    // A found update is just stored; the pass shows no notice for it.
    EXPECT_TRUE(rig.notices.empty());
  }
}

TEST(UpdateCheck, AStalledCheckDoesNotStopThePass) {
  UpdateRig rig(true, std::optional<updates::UpdateInfo>());
  // Held by a shared pointer because a promise cannot be copied, while the lambda that captures it
  // may have to be.
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  auto entered = std::make_shared<std::promise<void>>();
  rig.hooks.update.check = [released, entered]() -> Found {
    // Must run just once, as a second set_value would throw. The stamp of the first check and the
    // next pass's number, 21, see to that.
    entered->set_value();
    released.wait();
    return err("too late");
  };
  rig.hooks.update_timeout = std::chrono::milliseconds(20);
  // Taken before the check starts. Its thread holds a share in the state, so a higher count later
  // means that the thread is still running.
  const long owners = rig.state.notes.use_count();
  rig.periodic_pass();  // returns although the check has not answered
  // Confirms that the check really began, so the pass above was ended by its time-out and not for
  // want of a check.
  entered->get_future().wait();
  EXPECT_NE(rig.state.notes->lock()->last_update_check, 0u);
  rig.pass(sample(10, 10));  // the next pass runs
  EXPECT_EQ(rig.loop.passes, 21u);
  // Has to come before the loop below, which would otherwise not end: the check blocks until this
  // is set.
  release->set_value();
  // The check's thread holds the state until it ends; outliving the test
  // would let it run into the program's exit.
  while (rig.state.notes.use_count() > owners) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The program's end does not wait out a stalled check's time-out.
TEST(UpdateCheck, EndingTheProgramEndsTheWaitForACheck) {
  UpdateRig rig(true, std::optional<updates::UpdateInfo>());
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  rig.hooks.update.check = [released]() -> Found {
    released.wait();
    return err("too late");
  };
  // Far longer than the minute that stop is given below, so a pass that ends in time was ended by
  // the stop request and not by this time-out.
  rig.hooks.update_timeout = std::chrono::hours(1);
  const long owners = rig.state.notes.use_count();
  {
    core::BackgroundWork program;
    ASSERT_TRUE(program.start([&rig](std::stop_token stop) {
      // The token is handed out when the work starts, so the hook gets it here, before the pass
      // that has to heed it.
      rig.hooks.stop = std::move(stop);
      rig.periodic_pass();
    }));
    // Gives the pass time to reach its wait for the check before the stop request comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The pass ends although the check has not answered.
    EXPECT_TRUE(program.stop(std::chrono::minutes(1)));
  }
  EXPECT_EQ(rig.loop.passes, 20u);
  release->set_value();
  while (rig.state.notes.use_count() > owners) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(MonitorLoop, EndsWhenToldToStop) {
  LoopRig rig;
  core::BackgroundWork program;
  ASSERT_TRUE(program.start([&rig](std::stop_token stop) {
    rig.hooks.stop = std::move(stop);
    // Is not given rig.loop, so pass numbers noted by the rig's hooks mean nothing here; what
    // counts is that the loop ends.
    monitor_loop(rig.state, rig.hooks);
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Within the first interval, not after it.
  EXPECT_TRUE(program.stop(std::chrono::minutes(1)));
}

}  // namespace
}  // namespace trovik::history
