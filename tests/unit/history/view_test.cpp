/*
 * Checks how kept minutes and episodes become the answer that the history view shows. Minutes are
 * folded into points, recent episodes and the settings turn into suggestions, and
 * write_history_view joins them with the episodes into one JSON text. The time is an argument
 * throughout, so the tests place their data relative to kViewNow and need no clock. Small builders
 * fill in neutral values, so that a case spells out little beyond what it is about. The store also
 * keeps episodes' written text between calls, which the last test covers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "history/history.h"
#include "history/history_fixtures.h"
#include "history/view.h"

namespace trovik::history {
namespace {

using test::kMiB;

constexpr uint64_t kDay = 86'400;
constexpr uint64_t kViewNow = 1'700'006'400;  // 2023-11-15T00:00:00Z, a multiple of 1800
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// ---- the range and the points --------------------------------------------------

TEST(HistoryRange, OnlyWeekGivesTheWeek) {
  struct Case {
    const char* range;
    uint64_t bucket;
    uint64_t span;
  };
  // Only the exact word gives the week; another case, a leading space or an empty text falls back
  // to the day. The buckets divide the spans evenly: 604'800 / 1800 is 336 and 86'400 / 300 is
  // 288.
  const Case cases[] = {{"week", 1800, 604'800}, {"day", 300, kDay},   {"Week", 300, kDay},
                        {"", 300, kDay},         {"weeks", 300, kDay}, {" week", 300, kDay}};
  for (const Case& c : cases) {
    HistoryRange r = history_range(c.range);
    EXPECT_EQ(r.bucket, c.bucket) << c.range;
    EXPECT_EQ(r.span, c.span) << c.range;
  }
}

// The default for mem lets an expected point leave it out as well: minutes that all hold 50
// average to 50.
store::Minute minute(uint64_t ts, float cpu, float mem = 50, float cpu_max = 0, float gpu = 0) {
  return store::Minute{.ts = ts, .cpu = cpu, .mem = mem, .cpu_max = cpu_max, .gpu = gpu};
}

TEST(HistoryPoints, FoldConsecutiveMinutesOfOneBucket) {
  // A multiple of both bucket lengths used below, 300 and 1800, so a bucket begins exactly here.
  const uint64_t ten = kViewNow + 10 * 3600;  // 10:00 UTC
  struct Case {
    const char* name;
    std::deque<store::Minute> minutes;
    uint64_t since;
    uint64_t bucket;
    std::vector<store::Minute> points;
  };
  // A point carries the start of its bucket, the averages of cpu, mem and gpu, and the highest
  // cpu_max. In the first fold cpu is (10 + 20 + 30) / 3 = 20, gpu (3 + 6 + 0) / 3 = 3 and the
  // peak 90. The start may lie before since: with since at ten + 30, the minute at ten + 60 makes
  // a point at ten. In the last case ten + 300 appears twice, because a minute is folded into the
  // latest point or opens a new one.
  const Case cases[] = {
      {"nothing kept", {}, 0, 300, {}},
      {"10:00, 10:01 and 10:04 make one point; 10:05 opens the next",
       {minute(ten, 10, 40, 20, 3), minute(ten + 60, 20, 50, 90, 6),
        minute(ten + 240, 30, 60, 25, 0), minute(ten + 300, 5, 10, 7, 1)},
       0,
       300,
       {minute(ten, 20, 50, 90, 3), minute(ten + 300, 5, 10, 7, 1)}},
      {"a minute before since is left out though its bucket straddles since",
       {minute(ten, 99, 99, 99), minute(ten + 60, 10, 20, 30)},
       ten + 30,
       300,
       {minute(ten, 10, 20, 30)}},
      {"buckets start at multiples of the bucket length, not at since",
       {minute(ten + 600, 10), minute(ten + 1500, 30), minute(ten + 1800, 50)},
       ten + 300,
       1800,
       {minute(ten, 20), minute(ten + 1800, 50)}},
      {"an empty bucket gives no point",
       {minute(ten, 10), minute(ten + 900, 30)},
       0,
       300,
       {minute(ten, 10), minute(ten + 900, 30)}},
      {"a peak that is not a number is ignored",
       {minute(ten, 10, 50, kNaN), minute(ten + 60, 10, 50, 40), minute(ten + 120, 10, 50, kNaN)},
       0,
       300,
       {minute(ten, 10, 50, 40)}},
      {"minutes out of order fold only while they are consecutive",
       {minute(ten + 300, 10), minute(ten, 20), minute(ten + 310, 30)},
       0,
       300,
       {minute(ten + 300, 10), minute(ten, 20), minute(ten + 300, 30)}},
  };
  for (const Case& c : cases) {
    // A NaN left in a point would fail here, since NaN is equal to nothing, itself included.
    EXPECT_EQ(history_points(c.minutes, c.since, c.bucket), c.points) << c.name;
  }
}

// ---- suggestions -------------------------------------------------------------

store::Culprit culprit(const std::string& key, logic::AppKind kind, float cpu_avg,
                       uint64_t mem_peak = 0) {
  // The average and the peak get the same figure, so a text with a percentage does not show which
  // one it used. The kind is kept as text, hence to_text.
  return store::Culprit{key, key + " app", std::string(to_text(kind)), cpu_avg, cpu_avg, mem_peak,
                        0};
}

// An episode that ended `ago` seconds before kViewNow.
store::Episode episode(uint64_t ago, std::vector<store::Culprit> culprits,
                       const char* reason = "cpu", std::optional<std::string> game = std::nullopt) {
  store::Episode e;
  // Set from the end because that decides whether an episode is recent: one that ended exactly 7
  // days ago began 120 seconds before that and still counts.
  e.end = kViewNow - ago;
  e.start = e.end - 120;
  e.reason = reason;
  e.culprits = std::move(culprits);
  e.game = std::move(game);
  return e;
}

// Alerts on and start with Windows on: only the episodes speak.
store::Settings quiet_settings() {
  store::Settings s;
  // Alerts are on by default and starting at login is not, so this one change silences both
  // suggestions that come from the settings.
  s.start_login = true;
  return s;
}

std::vector<std::string> ids(const std::vector<Suggestion>& list) {
  // Order and duplicates are kept, so comparing the result checks them too.
  std::vector<std::string> out;
  for (const Suggestion& s : list) out.push_back(s.id);
  return out;
}

// Points into list, so the result may be used only as long as the list lives. Null when no
// suggestion has the id; the first one when several share it.
const Suggestion* find(const std::vector<Suggestion>& list, const std::string& id) {
  for (const Suggestion& s : list) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

// The suggestions' words for the system: Windows', or the Linux desktop's.
#ifdef _WIN32
constexpr const char* kAlertDetail =
    "Trovik can show a Windows notification naming the app that's overloading your PC, so you can "
    "act before it gets bad.";
constexpr const char* kStartLabel = "Start with Windows";
// Begins with a space because it is appended straight after the last sentence of the detail.
constexpr const char* kGameModeTip = " Make sure Windows Game Mode is on.";
constexpr const char* kSwapHead =
    "When memory fills up, Windows swaps to disk and everything stutters.";
#else
constexpr const char* kAlertDetail =
    "Trovik can show a desktop notification naming the app that's overloading your PC, so you "
    "can act before it gets bad.";
constexpr const char* kStartLabel = "Start when you sign in";
constexpr const char* kGameModeTip = "";
constexpr const char* kSwapHead =
    "When memory fills up, your system swaps to disk and everything stutters.";
#endif

TEST(HistorySuggestions, WithoutEpisodesOnlyTheSettingsSpeak) {
  store::Settings s;
  EXPECT_EQ(ids(history_suggestions({}, s, kViewNow)), std::vector<std::string>{"start_login"});
  s.alerts = false;
  std::vector<Suggestion> both = history_suggestions({}, s, kViewNow);
  // Compared as an ordered list: the alerts suggestion comes before the one about starting at
  // login.
  ASSERT_EQ(ids(both), (std::vector<std::string>{"alerts", "start_login"}));
  EXPECT_EQ(both[0], (Suggestion{"alerts", "Get an alert when it happens", kAlertDetail, "alerts",
                                 "Turn on alerts"}));
  EXPECT_EQ(both[1],
            (Suggestion{"start_login", "Keep watching in the background",
                        "History is only recorded while Trovik is running. Start it in the tray "
                        "when you sign in so slowdowns are always caught.",
                        "start_login", kStartLabel}));
  EXPECT_TRUE(history_suggestions({}, quiet_settings(), kViewNow).empty());
}

TEST(HistorySuggestions, GamesNameTheOldestRecentGameAndCountEveryGame) {
  // Three of these are recent and two of the three have a game, hence "2 of your 3". The text
  // names the older of the two games, though the count covers both. The episode of 8 days ago adds
  // neither to the count nor its game's name.
  std::vector<store::Episode> episodes = {
      episode(8 * kDay, {}, "cpu", "Old Game"),  // ended 8 days ago: not recent
      episode(3 * kDay, {}, "cpu", "Elden Ring"),
      episode(2 * kDay, {}),
      episode(kDay, {}, "cpu", "Cyberpunk"),
  };
  std::vector<Suggestion> list = history_suggestions(episodes, quiet_settings(), kViewNow);
  ASSERT_EQ(ids(list), (std::vector<std::string>{"game_boost", "game_settings"}));
  EXPECT_EQ(list[0], (Suggestion{"game_boost", "Turn on Game boost",
                                 "2 of your 3 slowdowns this week happened while Elden Ring was "
                                 "running. Game boost lowers the priority of your other apps while "
                                 "you play, so the game gets your processor first. They go back to "
                                 "normal when you quit.",
                                 "game_boost", "Turn on Game boost"}));
  EXPECT_EQ(list[1], (Suggestion{"game_settings", "Give Elden Ring some headroom",
                                 "Capping the frame rate (for example to 60 FPS, matching your "
                                 "monitor) and lowering shadows or view distance cuts CPU load the "
                                 "most." +
                                     std::string(kGameModeTip),
                                 "tool:game_mode", "Open Game Mode settings"}));

  store::Settings boosted = quiet_settings();
  boosted.game_boost = true;
  // Having boost on removes just the suggestion to turn it on; the advice on the game's own
  // settings stays.
  EXPECT_EQ(ids(history_suggestions(episodes, boosted, kViewNow)),
            std::vector<std::string>{"game_settings"});
}

TEST(HistorySuggestions, AppsAndDefender) {
  struct Case {
    const char* name;
    std::vector<store::Episode> episodes;
    std::vector<std::string> ids;
  };
  // Two places go to the culprits blamed in the most episodes, ties to the higher processor
  // average. With a, b and c, c comes first with two episodes although b was busier (30 against
  // 20), then b beats a by 30 to 10. The 5 % floor applies before the counting: idle is blamed
  // four times at 4.9 and still loses to busy. It does not apply to the Defender processes, which
  // get in at 1 and 0.5 and, each taking a place, push chrome out.
  const Case cases[] = {
      {"both Defender processes take the two places",
       {episode(60, {culprit("msmpeng", logic::AppKind::system, 1),
                     culprit("chrome", logic::AppKind::app, 50),
                     culprit("mpdefendercoreservice", logic::AppKind::system, 0.5f)}),
        episode(120, {culprit("msmpeng", logic::AppKind::system, 1),
                      culprit("mpdefendercoreservice", logic::AppKind::system, 0.5f)})},
       {"defender", "defender"}},
      {"below 5 % an app takes no place; at 5 % it does",
       {episode(60, {culprit("idle", logic::AppKind::app, 4.9f),
                     culprit("busy", logic::AppKind::app, 5)}),
        episode(120, {culprit("idle", logic::AppKind::app, 4.9f)}),
        episode(180, {culprit("idle", logic::AppKind::app, 4.9f)}),
        episode(240, {culprit("idle", logic::AppKind::app, 4.9f)})},
       {"app:busy"}},
      {"Windows itself is never named, games never",
       {episode(60, {culprit("dwm", logic::AppKind::system, 60),
                     culprit("game", logic::AppKind::game, 80),
                     culprit("code", logic::AppKind::dev, 7)})},
       {"app:code"}},
      {"at most two, most often blamed first, then the busiest",
       {episode(60, {culprit("a", logic::AppKind::app, 10), culprit("b", logic::AppKind::app, 30),
                     culprit("c", logic::AppKind::app, 20)}),
        episode(120, {culprit("c", logic::AppKind::app, 6)})},
       {"app:c", "app:b"}},
      {"an episode that ended 8 days ago counts for nothing",
       {episode(8 * kDay, {culprit("a", logic::AppKind::app, 90)})},
       {}},
      {"one that ended exactly 7 days ago still counts",
       {episode(7 * kDay, {culprit("a", logic::AppKind::app, 90)})},
       {"app:a"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ids(history_suggestions(c.episodes, quiet_settings(), kViewNow)), c.ids) << c.name;
  }
}

TEST(HistorySuggestions, AppTexts) {
  std::vector<store::Episode> episodes = {
      episode(60, {culprit("chrome", logic::AppKind::app, 12.5f)}, "cpu", "Game"),
      episode(120, {culprit("chrome", logic::AppKind::app, 41.5f)}),
      episode(180, {culprit("teams", logic::AppKind::app, 9)}),
      episode(240, {culprit("msmpeng", logic::AppKind::system, 12)}),
  };
  std::vector<Suggestion> list = history_suggestions(episodes, quiet_settings(), kViewNow);
  // The first episode's game brings the two game suggestions. chrome takes the first place with
  // two episodes; msmpeng and teams have one each, and msmpeng gets the second place with 12
  // against 9, so teams is not named.
  ASSERT_EQ(ids(list),
            (std::vector<std::string>{"game_boost", "game_settings", "app:chrome", "defender"}));
  // The 42% is the highest of the two episode averages, 41.5 rounded, and not their mean, which
  // would be 27.
  EXPECT_EQ(list[2],
            (Suggestion{"app:chrome", "Close chrome app while you play",
                        "chrome app was busy during 2 of 4 slowdowns, using up to 42% of "
                        "your CPU on average. If it starts automatically, turning that off "
                        "keeps it out of the way.",
                        "open_startup", "Review startup apps"}));
  EXPECT_EQ(list[3], (Suggestion{"defender", "Defender scanned during your slowdowns",
                                 "Microsoft Defender was busy in 1 of 4 slowdowns. Excluding your "
                                 "game library folder from scans stops it from checking every file "
                                 "the game loads.",
                                 "tool:windows_security", "Open Windows Security"}));
  // Removes the one episode with a game, so the advice for chrome no longer speaks of playing. It
  // keeps its place on a single episode, at 41.5.
  episodes.erase(episodes.begin());
  // The list is a temporary, but it lives until the comparison is done, so the pointer from find
  // still holds there.
  EXPECT_EQ(find(history_suggestions(episodes, quiet_settings(), kViewNow), "app:chrome")->title,
            "chrome app keeps slowing your PC down");
}

TEST(HistorySuggestions, Memory) {
  const std::string tail = " Closing browser tabs before heavy apps helps most.";
  const std::string head = kSwapHead;
  struct Case {
    const char* name;
    std::vector<store::Episode> episodes;
    const char* title;  // nullptr: no memory suggestion
    std::string detail;
  };
  // The number of times counts recent episodes whose reason is anything but "cpu", so "memory",
  // "both" and even "CPU" count. The holder is looked for more widely, in all recent episodes:
  // chrome's 3072 MiB come from a "cpu" one and read 3.0 GB, 3072 / 1024. Games are passed over as
  // holders even at 9000 MiB, and the 5 % floor of the app suggestions does not apply, as the
  // holders here use 1 %.
  const Case cases[] = {
      {"processor slowdowns only",
       {episode(60, {culprit("a", logic::AppKind::app, 1, 900 * kMiB)})},
       nullptr,
       ""},
      {"one: the holder is the largest outside games, from any recent episode",
       {episode(60, {culprit("game", logic::AppKind::game, 1, 9000 * kMiB)}, "memory"),
        episode(120, {culprit("chrome", logic::AppKind::app, 1, 3072 * kMiB)}, "cpu")},
       "Memory ran out 1 time",
       head + " chrome app alone held 3.0 GB at one point." + tail},
      {"two: the later of equal holders wins",
       {episode(60, {culprit("a", logic::AppKind::app, 1, 512 * kMiB)}, "both"),
        episode(120, {culprit("b", logic::AppKind::dev, 1, 512 * kMiB)}, "memory")},
       "Memory ran out 2 times",
       head + " b app alone held 512 MB at one point." + tail},
      {"no culprit outside games: no holder sentence",
       {episode(60, {culprit("game", logic::AppKind::game, 1, 9000 * kMiB)}, "memory")},
       "Memory ran out 1 time",
       head + tail},
      // A file may hold a reason of another spelling: only "cpu" is the
      // processor's alone.
      {"a reason read from the file as it was",
       {episode(60, {culprit("a", logic::AppKind::app, 1, 512 * kMiB)}, "CPU")},
       "Memory ran out 1 time",
       head + " a app alone held 512 MB at one point." + tail},
  };
  for (const Case& c : cases) {
    // May hold other suggestions too, so the memory one is picked out by its id.
    std::vector<Suggestion> list = history_suggestions(c.episodes, quiet_settings(), kViewNow);
    const Suggestion* memory = find(list, "memory");
    if (!c.title) {
      EXPECT_EQ(memory, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(memory, nullptr) << c.name;
    EXPECT_EQ(*memory,
              (Suggestion{"memory", c.title, c.detail, "open_apps", "See what's using memory"}))
        << c.name;
  }
}

TEST(HistorySuggestions, ComeInTheirOrder) {
  store::Settings s;
  s.alerts = false;
  // One episode sets off every group: its game the first two, chrome at 30 % the app, the reason
  // "both" the memory one. The default start_login and the alerts switched off above add the last
  // two.
  std::vector<store::Episode> episodes = {
      episode(60, {culprit("chrome", logic::AppKind::app, 30, 2048 * kMiB)}, "both", "Game"),
  };
  EXPECT_EQ(ids(history_suggestions(episodes, s, kViewNow)),
            (std::vector<std::string>{"game_boost", "game_settings", "app:chrome", "memory",
                                      "alerts", "start_login"}));
}

TEST(HistorySuggestions, JsonFormHasEveryKey) {
  std::vector<Suggestion> list;
  // Without an action, the two action keys are written as null and not left out, so a reader of
  // the JSON finds the same five keys in each suggestion.
  push_suggestion(list, "x", "Title", "Detail");
  push_suggestion(list, "y", "T", "D", "open_apps", "See");
  EXPECT_EQ(suggestions_to_value(list),
            Json::parse(R"([{"action":null,"action_label":null,"detail":"Detail","id":"x",
                             "title":"Title"},
                            {"action":"open_apps","action_label":"See","detail":"D","id":"y",
                             "title":"T"}])"));
}

// ---- the whole answer ------------------------------------------------------

// The answer's text, checked to be what the JSON values would give for it
// (keys in byte order, the same number forms), and parsed.
Json view(HistoryStore& store, std::string_view range, uint64_t now) {
  const std::string text =
      write_history_view(store, quiet_settings(), Json{{"b", 1}}, Json("tip"), range, now);
  Json parsed = Json::parse(text);
  // Parsing sorts the keys and dumping writes them in that order, so a key put in the wrong place
  // or a number in another form shows up here, in each test that calls this helper.
  EXPECT_EQ(dump_compact(parsed), text);
  return parsed;
}

TEST(HistoryView, EmptyStore) {
  HistoryStore store;
  // The clock reads less than the day's span of 86'400, so since has to stop at 0; an unsigned
  // 1000 - 86'400 would wrap to a huge time. With no minutes kept, recordingSince is null.
  EXPECT_EQ(view(store, "day", 1000),
            Json::parse(R"({"boost":{"b":1},"bucket":300,"current":null,"episodes":[],"now":1000,
                            "points":[],"recordingSince":null,"settings":)" +
                        store::settings_to_value(quiet_settings()).dump() +
                        R"(,"since":0,"suggestions":[],"verdict":"tip"})"));
}

TEST(HistoryView, EpisodesNewestFirstAndTheOpenOneAsCurrent) {
  HistoryStore store;
  // The first minute lies outside the week: it gives no point but still sets recordingSince, which
  // looks at everything kept.
  store.minutes = {minute(kViewNow - 8 * kDay, 1), minute(kViewNow - 120, 2),
                   minute(kViewNow - 60, 4)};
  // Stored oldest first. The one of 9 days ago is older than the week and is listed all the same:
  // the range cuts the points, not the episodes.
  store.episodes = {episode(9 * kDay, {culprit("a", logic::AppKind::app, 1)}), episode(3600, {})};
  // An open episode of 10 seconds is shown though closing would drop it.
  store.open =
      OpenEpisode{.start = kViewNow - 10, .last_active = kViewNow, .samples = 2, .cpu_sum = 190};
  store.open->peak_cpu = 99;
  Json answer = view(store, "week", kViewNow);
  EXPECT_EQ(answer["since"], kViewNow - 7 * kDay);
  EXPECT_EQ(answer["bucket"], 1800);
  EXPECT_EQ(answer["now"], kViewNow);
  EXPECT_EQ(answer["recordingSince"], kViewNow - 8 * kDay);
  // Both late minutes fall into the half hour that begins at kViewNow - 1800 = 1700004600, so they
  // make one point with cpu (2 + 4) / 2 = 3.
  EXPECT_EQ(answer["points"], Json::parse(R"([{"cpu":3.0,"cpu_max":0.0,"gpu":0.0,"mem":50.0,
                                              "ts":1700004600}])"));
  EXPECT_EQ(answer["episodes"], Json::array({store::episode_to_value(store.episodes[1]),
                                             store::episode_to_value(store.episodes[0])}));
  EXPECT_EQ(answer["current"]["start"], kViewNow - 10);
  // An open episode has no end yet, so its last active time stands in for it.
  EXPECT_EQ(answer["current"]["end"], kViewNow);
  // The sum over the samples, 190 / 2 = 95; the peak of 99 plays no part in it.
  EXPECT_EQ(answer["current"]["avg_cpu"], 95.0);
  EXPECT_EQ(answer["current"]["reason"], "cpu");
  // The only culprit is in the episode of 9 days ago, which is not recent, and quiet_settings adds
  // nothing of its own.
  EXPECT_EQ(answer["suggestions"], Json::array());
}

TEST(HistoryView, EpisodesWrittenBeforeAreKeptInStep) {
  HistoryStore store;
  for (uint64_t i = 0; i < 4; ++i) {
    store.episodes.push_back(
        episode(kDay - i * 600, {culprit("app" + std::to_string(i), logic::AppKind::app, 10)}));
  }
  // Writes the whole answer anew on each call, which is also what brings store.written up to date
  // with the episodes.
  auto episodes = [&] { return view(store, "day", kViewNow)["episodes"]; };
  // Built from the episodes as they are at the time of the call and without the kept texts, so a
  // stale text shows up as a difference.
  auto expected = [&] {
    Json out = Json::array();
    for (auto it = store.episodes.rbegin(); it != store.episodes.rend(); ++it) {
      out.push_back(store::episode_to_value(*it));
    }
    return out;
  };
  // The first call writes all four texts; the later ones have them to start from.
  EXPECT_EQ(episodes(), expected());
  // Pruned at the front and in the middle, one closed at the end.
  store.episodes.erase(store.episodes.begin());
  // Counted after the first erase: app1, app2 and app3 are left, so this removes app2 from the
  // middle. Texts matched by position alone would now belong to the wrong episodes.
  store.episodes.erase(store.episodes.begin() + 1);
  store.episodes.push_back(
      episode(60, {culprit("new", logic::AppKind::game, 50)}, "memory", "new app"));
  EXPECT_EQ(episodes(), expected());
  // app1, app3 and the new one: the texts of the two removed episodes are gone as well, so the
  // kept texts do not outgrow the history.
  EXPECT_EQ(store.written.size(), 3u);
  // An episode changed in place (never done, but the text must follow).
  store.episodes[0].culprits[0].name = "renamed";
  // Neither the number nor the order of the episodes has changed, so a kept text has to be matched
  // by what the episode holds.
  EXPECT_EQ(episodes(), expected());
  store.episodes.clear();
  EXPECT_EQ(episodes(), Json::array());
  // Emptied by the call before, since no episode is left for a text to belong to.
  EXPECT_TRUE(store.written.empty());
}

}  // namespace
}  // namespace trovik::history
