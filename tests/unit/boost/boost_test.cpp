/*
 * Checks how game boost picks one game, lowers the priority of busy ordinary apps while it runs,
 * and puts them back afterwards. Most tests drive apply_game_boost through a Rig, which pairs a
 * fake process table with the BoostState that carries the lowered processes from one application
 * to the next. A restore therefore shows only after an earlier application has filled that state.
 * Two tests leave the fake: one reads real nice values in an unprivileged child, the other goes
 * through the settings commands.
 */
#include "boost/boost.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_state.h"
#include "commands/settings.h"
#include "common/test_support.h"
#include "history/history_fixtures.h"
#include "platform/process_info.h"
#include "store/store_test_support.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

namespace trovik::boost {
namespace {

using platform::PriorityClass;
using test::group;
using test::kMiB;

// The group's name comes out as the key plus " app", so the key "game" is expected as "game app"
// below.
logic::AppGroup game(float cpu, uint64_t mem = 0, const std::string& key = "game",
                     uint32_t pid = 900) {
  return group(key, logic::AppKind::game, cpu, mem, 0, {pid});
}
logic::AppGroup app(const std::string& key, float cpu, float gpu, std::vector<uint32_t> pids) {
  return group(key, logic::AppKind::app, cpu, 0, gpu, std::move(pids));
}

// A process table where every id runs at normal priority, started at time 1.
struct Rig {
  platform::RecordingPriorityControl control;
  BoostState boost;

  explicit Rig(std::vector<uint32_t> pids) {
    for (uint32_t pid : pids) control.processes[pid] = {.start_time = 1};
  }
  void apply(const std::vector<logic::AppGroup>& groups, bool enabled = true) {
    apply_game_boost(boost, groups, enabled, control);
  }
  PriorityClass priority(uint32_t pid) { return control.processes.at(pid).priority; }
  std::vector<uint32_t> boosted() const {
    std::vector<uint32_t> out;
    for (const auto& p : boost.boosted) out.push_back(p.pid);
    return out;
  }
};

TEST(GameBoost, WhichGameAndWhichAppsAreLowered) {
  using logic::AppKind;
  struct Case {
    const char* name;
    std::vector<logic::AppGroup> groups;
    std::optional<std::string> game;
    std::vector<uint32_t> lowered;
  };
  // The rows bracket the limits: at 4 % a game needs its memory, 600 MiB being enough and 400 not,
  // while 5 % suffices alone. Among g1 at 5 %, g2 at 4 % with 9000 MiB and g3 at 4.5 %, g1 wins,
  // because memory admits a game but does not rank it. For apps, 1 % processor or 2 % graphics is
  // enough by itself.
  const Case cases[] = {
      {"a game at 4 % holding 600 MiB qualifies",
       {game(4, 600 * kMiB), app("a", 5, 0, {1})},
       "game app",
       {1}},
      {"a game at 4 % holding 400 MiB does not",
       {game(4, 400 * kMiB), app("a", 5, 0, {1})},
       std::nullopt,
       {}},
      {"a game at 5 % qualifies", {game(5), app("a", 5, 0, {1})}, "game app", {1}},
      {"the busier of two games; the other is not lowered",
       {game(30, 0, "g1", 901), game(40, 0, "g2", 902), app("a", 5, 0, {1})},
       "g2 app",
       {1}},
      {"equal games: the later one",
       {game(30, 0, "g1", 901), game(30, 0, "g2", 902)},
       "g2 app",
       {}},
      {"a game that qualified by memory still ranks by processor",
       {game(5, 0, "g1", 901), game(4, 9000 * kMiB, "g2", 902), game(4.5f, 0, "g3", 903)},
       "g1 app",
       {}},
      {"a browser at 0.5 % drawing 3 % is lowered",
       {game(10), app("b", 0.5f, 3, {1, 2})},
       "game app",
       {1, 2}},
      {"a browser at 0.5 % drawing 1 % is not",
       {game(10), app("b", 0.5f, 1, {1, 2})},
       "game app",
       {}},
      {"the limits themselves count",
       {game(10), app("a", 1, 0, {1}), app("b", 0, 2, {2})},
       "game app",
       {1, 2}},
      {"only ordinary apps are lowered",
       {game(10), group("s", AppKind::system, 50, 0, 0, {1}),
        group("d", AppKind::dev, 50, 0, 0, {2}), group("ag", AppKind::agent, 50, 0, 0, {3}),
        group("ai", AppKind::ai, 50, 0, 0, {4}), app("a", 9, 0, {5})},
       "game app",
       {5}},
      {"never our own process",
       {game(10), app("a", 9, 0, {platform::current_pid(), 1})},
       "game app",
       {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The table also holds ids that must stay untouched, such as the games and this process, so
    // that a wrong lowering is recorded instead of finding no process.
    Rig rig({1, 2, 3, 4, 5, 900, 901, 902, 903, platform::current_pid()});
    rig.apply(c.groups);
    EXPECT_EQ(rig.boost.game, c.game);
    EXPECT_EQ(rig.boosted(), c.lowered);
    for (uint32_t pid : c.lowered) EXPECT_EQ(rig.priority(pid), PriorityClass::below_normal);
    EXPECT_EQ(rig.control.calls.size(), c.lowered.size());
  }
}

TEST(GameBoost, LowersNewlyBusyAppsAndLeavesLoweredOnesAlone) {
  Rig rig({1, 2, 3});
  rig.apply({game(10), app("a", 5, 0, {1})});
  // App a has fallen to 0 % but stays lowered: being busy matters for entering the list, not for
  // staying in it.
  rig.apply({game(10), app("a", 0, 0, {1}), app("b", 5, 0, {2, 3})});
  EXPECT_EQ(rig.boosted(), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(rig.control.calls.size(), 3u);  // 1 once, though it was seen twice
  EXPECT_EQ(rig.boost.boosted[1].app, "b app");
  // Changing from one game to another keeps the list, so no process is raised and lowered again in
  // between.
  rig.apply({game(10, 0, "other", 901), app("a", 5, 0, {1})});
  EXPECT_EQ(rig.boost.game, "other app");
  EXPECT_EQ(rig.control.calls.size(), 3u);
}

TEST(GameBoost, RestoresEachProcessToItsOwnClass) {
  Rig rig({1, 2, 3});
  // Starting classes above normal show that the restore uses what was recorded before lowering,
  // not a fixed normal.
  rig.control.processes[2].priority = PriorityClass::high;
  rig.control.processes[3].priority = PriorityClass::above_normal;
  rig.apply({game(10), app("a", 5, 0, {1, 2, 3})});
  for (uint32_t pid : {1u, 2u, 3u}) EXPECT_EQ(rig.priority(pid), PriorityClass::below_normal);

  rig.apply({app("a", 5, 0, {1, 2, 3})});  // the game quit
  EXPECT_EQ(rig.priority(1), PriorityClass::normal);
  EXPECT_EQ(rig.priority(2), PriorityClass::high);
  EXPECT_EQ(rig.priority(3), PriorityClass::above_normal);
  EXPECT_TRUE(rig.boost.boosted.empty());
  EXPECT_FALSE(rig.boost.game);
}

TEST(GameBoost, ProcessesAlreadyLowOrLockedAreNotTouchedAgain) {
  Rig rig({1, 2, 3});
  // Four ways not to be lowered: 1 and 2 are already at or below the target class, 3 refuses the
  // change, and 4 has no process.
  rig.control.processes[1].priority = PriorityClass::idle;
  rig.control.processes[2].priority = PriorityClass::below_normal;
  rig.control.processes[3].locked = true;
  rig.apply({game(10), app("a", 5, 0, {1, 2, 3, 4})});  // 4 is not running
  // The fake records the attempt on 3 although it fails; 1, 2 and 4 never get that far.
  EXPECT_EQ(rig.control.calls,
            (std::vector<std::pair<uint32_t, PriorityClass>>{{3, PriorityClass::below_normal}}));
  // Kept in the list, so they are not tried at every application.
  EXPECT_EQ(rig.boosted(), (std::vector<uint32_t>{1, 2, 3, 4}));
  rig.apply({game(10), app("a", 5, 0, {1, 2, 3, 4})});
  EXPECT_EQ(rig.control.calls.size(), 1u);

  restore_game_boost(rig.boost, rig.control);
  EXPECT_EQ(rig.control.calls.size(), 1u);  // none was lowered, none is put back
  EXPECT_EQ(rig.priority(1), PriorityClass::idle);
  EXPECT_TRUE(rig.boost.boosted.empty());
}

// A process is recognised by its id and start time together: the entry for id 1 holds start time
// 1, and the newcomer with 99 does not match it.
TEST(GameBoost, AReusedIdIsNeverTouched) {
  Rig rig({1, 2});
  rig.apply({game(10), app("a", 5, 0, {1, 2})});
  // Process 1 ended and another took its id; process 2 ended.
  rig.control.processes[1] = {.start_time = 99, .priority = PriorityClass::high};
  rig.control.processes.erase(2);
  // Two lowerings are on record so far; the restore must add no call, yet still forget both
  // entries.
  size_t before = rig.control.calls.size();
  restore_game_boost(rig.boost, rig.control);
  EXPECT_EQ(rig.control.calls.size(), before);
  EXPECT_EQ(rig.priority(1), PriorityClass::high);
  EXPECT_TRUE(rig.boost.boosted.empty());
}

TEST(GameBoost, SwitchedOffRestoresAndOnWithoutAGameOnlyClears) {
  Rig rig({1});
  rig.apply({game(10), app("a", 5, 0, {1})});
  rig.apply({game(10), app("a", 5, 0, {1})}, false);
  EXPECT_EQ(rig.priority(1), PriorityClass::normal);
  EXPECT_FALSE(rig.boost.game);

  // A leftover name with an empty list checks that the name is cleared even when there is nothing
  // to restore.
  rig.boost.game = "stale";
  rig.apply({app("a", 5, 0, {1})}, true);
  EXPECT_FALSE(rig.boost.game);
  EXPECT_EQ(rig.control.calls.size(), 2u);
}

TEST(GameBoost, SetBoostPriorityNotesWhatItChanged) {
  platform::RecordingPriorityControl control;
  control.processes[5] = {.start_time = 42, .priority = PriorityClass::high};
  std::vector<BoostedProc> procs = {{.pid = 5, .app = "A"}, {.pid = 6, .app = "B"}};
  set_boost_priority(procs, true, control);
  // The entry now holds what a restore needs: that the process was lowered, the start time 42 to
  // recognise it, and its former class.
  EXPECT_EQ(procs[0], (BoostedProc{5, "A", true, 42, PriorityClass::high}));
  EXPECT_EQ(procs[1], (BoostedProc{6, "B", false, 0, PriorityClass::normal}));
  set_boost_priority(procs, false, control);
  EXPECT_EQ(control.processes[5].priority, PriorityClass::high);
}

TEST(GameBoost, ARestoreThatFailsKeepsTheProcessAndTriesAgain) {
  Rig rig({1, 2});
  rig.apply({game(10), app("a", 5, 0, {1, 2})});
  rig.control.processes[2].locked = true;  // as if its rights changed meanwhile
  // Process 1 goes back but 2 refuses. Its entry is kept because it holds the former class;
  // without it the process would stay slowed.
  rig.apply({app("a", 5, 0, {1, 2})});
  EXPECT_EQ(rig.priority(1), PriorityClass::normal);
  EXPECT_EQ(rig.priority(2), PriorityClass::below_normal);
  EXPECT_EQ(rig.boosted(), (std::vector<uint32_t>{2}));
  EXPECT_FALSE(rig.boost.game);
  rig.control.processes[2].locked = false;
  rig.apply({app("a", 5, 0, {1, 2})});
  EXPECT_EQ(rig.priority(2), PriorityClass::normal);
  EXPECT_TRUE(rig.boost.boosted.empty());
}

TEST(GameBoost, NeverLowersWhatCouldNotBePutBack) {
  Rig rig({1, 2});
  // Stands for a process that could be lowered but not raised again; the call list shows that
  // lowering it is not even tried.
  rig.control.processes[2].one_way = true;
  rig.apply({game(10), app("a", 5, 0, {1, 2})});
  EXPECT_EQ(rig.control.calls,
            (std::vector<std::pair<uint32_t, PriorityClass>>{{1, PriorityClass::below_normal}}));
  rig.apply({app("a", 5, 0, {1, 2})});
  EXPECT_EQ(rig.priority(2), PriorityClass::normal);
  EXPECT_TRUE(rig.boost.boosted.empty());
}

// A game is boosted with nothing busy enough to lower: the state says whether
// this system would lower apps, which is what makes that an active boost.
TEST(GameBoost, NotesWhetherTheSystemLetsItLowerApps) {
  for (bool lowers : {true, false}) {
    Rig rig({1});
    rig.control.lowers_apps = lowers;
    // At 0.5 % processor and no graphics use the app is under both limits, so can_lower cannot be
    // derived from a lowering that succeeded.
    rig.apply({game(10), app("a", 0.5f, 0, {1})});
    EXPECT_EQ(rig.boost.game, "game app");
    EXPECT_TRUE(rig.boost.boosted.empty());
    EXPECT_EQ(rig.boost.can_lower, lowers);
  }
}

#ifndef _WIN32
// A user without the right to raise priorities may lower its own processes
// but never raise them back: boost leaves them alone unless the nice limit
// allows the way back, and says whether it could lower apps at all.
TEST(GameBoost, AsAnOrdinaryUserNothingStaysSlowed) {
  struct Case {
    rlim_t nice_limit;
    const char* seen;  // nice while boosted, whether apps can be lowered, then after the restore
  };
  // The lowest nice value a process may return to is 20 minus the limit. A limit of 20 allows nice
  // 0, so the app can go to 10 and back; a limit of 0 allows no way back, so the app stays at 0
  // throughout.
  const Case cases[] = {{0, "0 cannot 0 restored"}, {20, "10 can 0 restored"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nice_limit);
    // Set here: the child, once unprivileged, could not raise it.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NICE, &old), 0);
    // The hard limit is never set below its old value, so putting the old limits back after the
    // child has run needs no special right.
    rlimit limit{c.nice_limit, std::max(c.nice_limit, old.rlim_max)};
    // Raising the hard limit needs a right containers often lack.
    if (::setrlimit(RLIMIT_NICE, &limit) != 0) continue;
    std::string seen = test::run_unprivileged([] {
      // Boost skips its own process, so a second one that only sleeps serves as the app to lower.
      pid_t busy = ::fork();
      if (busy == 0) {
        for (;;) ::pause();
      }
      auto nice = [busy] {
        return std::to_string(::getpriority(PRIO_PROCESS, static_cast<id_t>(busy)));
      };
      BoostState boost;
      uint32_t pid = static_cast<uint32_t>(busy);
      // No control is passed, so this works on real system priorities.
      apply_game_boost(boost, {game(10), app("a", 5, 0, {pid})}, true);
      std::string out = nice() + (boost.can_lower ? " can" : " cannot");
      apply_game_boost(boost, {app("a", 5, 0, {pid})}, true);
      out += " " + nice() + (boost.boosted.empty() ? " restored" : " kept");
      ::kill(busy, SIGKILL);
      ::waitpid(busy, nullptr, 0);
      return out;
    });
    ::setrlimit(RLIMIT_NICE, &old);
    EXPECT_EQ(seen, c.seen);
  }
}
#endif

// ---- the settings commands --------------------------------------------------

// Ids that name no process: the real priorities are asked and find nothing.
constexpr uint32_t kNoProcess = 0x7ffffff0;

TEST(GameBoostSettings, FollowsTheSwitchAndTheReset) {
  test::DataFolder folder;
  AppState state;
  // Placed in the monitor's state directly, so that the command finds a game and a busy app
  // without a measurement.
  state.monitor->lock()->groups = {game(10, 0, "game", kNoProcess),
                                   app("a", 5, 0, {kNoProcess + 1})};

  ASSERT_TRUE(commands::set_setting(state, nullptr, "game_boost", true));
  EXPECT_EQ(state.boost->lock()->game, "game app");
  EXPECT_EQ(state.boost->lock()->boosted.size(), 1u);

  ASSERT_TRUE(commands::set_setting(state, nullptr, "game_boost", false));
  EXPECT_FALSE(state.boost->lock()->game);
  EXPECT_TRUE(state.boost->lock()->boosted.empty());

  ASSERT_TRUE(commands::set_setting(state, nullptr, "game_boost", true));
  ASSERT_TRUE(state.boost->lock()->game);
  ASSERT_TRUE(commands::reset_settings(state, nullptr));
  EXPECT_FALSE(state.boost->lock()->game);
  EXPECT_TRUE(state.boost->lock()->boosted.empty());
  EXPECT_FALSE(state.settings->lock()->game_boost);
}

}  // namespace
}  // namespace trovik::boost
