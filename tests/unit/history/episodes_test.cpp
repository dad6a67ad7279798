/*
 * Feeds made-up samples to the history pass and checks the episodes, minute averages and culprits
 * that come out of a HistoryStore. The sequence and minute tests go through record_sample, which
 * carries its state in the store from one sample to the next, so both the order and the times of
 * the calls decide the result. The culprit tests step around the opening rules: they place an
 * OpenEpisode in the store by hand, add samples with update_episode and read what
 * summarize_episode makes of them. Every table case starts from a fresh store, so none sees what
 * another left behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "history/history.h"
#include "history/history_fixtures.h"
#include "store/state.h"

namespace trovik::history {
namespace {

using test::group;
using test::kMiB;
using test::sample;
using Kind = EpisodeOutcome::Kind;

// A run of samples written as letters: O over on the processor, o over on
// memory, M between calm and over, C calm. A sample comes 3 s after the one
// before; after "|" it comes 301 s later, after "/" 300 s later.
struct SequenceRun {
  // Stays as the last sample left it, so a test can look at the open episode, the calm run and the
  // streak after the whole sequence.
  HistoryStore store;
  std::vector<uint64_t> times;  // of each sample, by index
  std::vector<size_t> opened;   // indexes of the samples whose pass opened an episode
  std::vector<size_t> closed;   // ... and closed one that was stored
  std::vector<EpisodeOutcome> outcomes;

  explicit SequenceRun(const std::string& letters) {
    uint64_t now = 1'000'000;
    uint64_t step = 3;
    for (char c : letters) {
      if (c == '|' || c == '/') {
        // A marker adds no sample and takes no index: in eleven O followed by "|C", the C is
        // sample 11.
        step = c == '|' ? 301 : 300;
        continue;
      }
      now += step;
      step = 3;
      // Each letter leaves one load to decide. For O and M memory stays at 50 %, so the processor
      // alone counts; for o the processor is at 50 %, so only memory is over.
      float cpu = c == 'O' ? 95 : c == 'M' ? 80 : c == 'o' ? 50 : 20;
      float mem = c == 'o' ? 95 : c == 'C' ? 20 : 50;
      size_t index = times.size();
      times.push_back(now);
      EpisodeOutcome outcome = record_sample(store, now, sample(cpu, mem));
      if (outcome.kind == Kind::opened) opened.push_back(index);
      // An episode that is dropped does not report closed: "OOO|C" ends one that lasted 6 s and
      // leaves this list empty.
      if (outcome.kind == Kind::closed) closed.push_back(index);
      // Comes last because the outcome is moved from; its kind has to be read before.
      outcomes.push_back(std::move(outcome));
    }
  }
};

std::string repeat(char c, int n) { return std::string(static_cast<size_t>(n), c); }

// The sample after a gap is treated in two ways. With an episode open it only closes that one, so
// in busy + "|OOOO" sample 11 is spent and the next episode runs from 12 and opens at 14. With
// none open it is the first of a new streak, so "OO|OOO" opens at 4 and starts at 2.
TEST(EpisodeSequence, OpensAndClosesByTheRules) {
  // Longer than the 20 s an episode must last, so a case that closes it also finds it stored.
  const std::string busy = repeat('O', 11);  // 30 s from first to last
  struct Case {
    const char* name;
    std::string letters;
    std::vector<size_t> opened;
    std::vector<size_t> closed;
    std::vector<std::pair<size_t, size_t>> stored;  // start and end sample of each stored episode
    int open_since;                                 // start sample of the episode still open, or -1
  };
  // Indexes count samples from 0. In busy the third over, sample 2, opens the episode, but the
  // start goes back to sample 0. Twenty calm samples after it are 11 to 30, so the pass of sample
  // 30 closes, and the end goes back to sample 10, the last one that was not calm.
  const Case cases[] = {
      {"over, over, calm, over, over opens nothing", "OOCOO", {}, {}, {}, -1},
      {"over, over, middle, over, over opens nothing", "OOMOO", {}, {}, {}, -1},
      {"three overs open, starting at the first", "CCOOO", {4}, {}, {}, 2},
      {"memory over opens too", "ooo", {2}, {}, {}, 0},
      {"twenty calm samples close", busy + repeat('C', 20), {2}, {30}, {{0, 10}}, -1},
      {"nineteen calm samples keep it open", busy + repeat('C', 19), {2}, {}, {}, 0},
      {"an over sample empties the calm run",
       busy + repeat('C', 19) + "O" + repeat('C', 19),
       {2},
       {},
       {},
       0},
      {"... and twenty more close it, ending at that sample",
       busy + repeat('C', 19) + "O" + repeat('C', 20),
       {2},
       {50},
       {{0, 30}},
       -1},
      // Middle samples move the end on and enter the calm run, whose mean then
      // decides: 5 at 80 % and 15 at 20 % average 35 %.
      {"middle samples extend the end",
       busy + repeat('M', 5) + repeat('C', 20),
       {2},
       {30},
       {{0, 15}},
       -1},
      {"twenty middle samples never close", busy + repeat('M', 20), {2}, {}, {}, 0},
      {"a 301 s gap closes without the sample", busy + "|C", {2}, {11}, {{0, 10}}, -1},
      {"a 301 s gap closes even on an over sample", busy + "|O", {2}, {11}, {{0, 10}}, -1},
      {"a 300 s gap is no gap", busy + "/C", {2}, {}, {}, 0},
      // The sample after the gap is not tested: three more overs are needed.
      {"after a gap a new episode needs three overs", busy + "|OOOO", {2, 14}, {11}, {{0, 10}}, 12},
      {"a gap resets the streak", "OO|OOO", {4}, {}, {}, 2},
      {"an episode under 20 s is dropped", "OOO|C", {2}, {}, {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SequenceRun run(c.letters);
    EXPECT_EQ(run.opened, c.opened);
    EXPECT_EQ(run.closed, c.closed);
    // The loop below reads both lists by the same index, so a wrong count must stop here. ASSERT
    // returns from the whole test, so later cases do not run after it fails.
    ASSERT_EQ(run.store.episodes.size(), c.stored.size());
    for (size_t i = 0; i < c.stored.size(); ++i) {
      EXPECT_EQ(run.store.episodes[i].start, run.times[c.stored[i].first]);
      EXPECT_EQ(run.store.episodes[i].end, run.times[c.stored[i].second]);
    }
    // Holds because no case stores more than one episode, so the one reported is the last in the
    // store.
    for (size_t i : c.closed) EXPECT_EQ(run.outcomes[i].episode, run.store.episodes.back());
    // Also protects the cast below: an episode open against an open_since of -1 would index far
    // past the end of times.
    ASSERT_EQ(run.store.open.has_value(), c.open_since >= 0);
    if (run.store.open) {
      EXPECT_EQ(run.store.open->start, run.times[static_cast<size_t>(c.open_since)]);
    }
  }
}

TEST(EpisodeSequence, OnlyTheOpeningSampleCountsAndAGapSampleIsLeftOut) {
  SequenceRun opening("OOO");
  // The two overs before the opening sample set the start of the episode but are not counted in
  // its averages.
  EXPECT_EQ(opening.store.open->samples, 1u);
  EXPECT_TRUE(opening.store.calm.empty());

  SequenceRun gap(repeat('O', 11) + "|C");
  ASSERT_EQ(gap.store.episodes.size(), 1u);
  // Nine samples are counted, the opening one and eight more, all at 95 %. With the calm one at 20
  // % the average would be (9 * 95 + 20) / 10 = 87.5.
  EXPECT_EQ(gap.store.episodes[0].avg_cpu, 95.0f);  // the calm sample after the gap is not in it
  EXPECT_EQ(gap.store.streak, 0u);
  // The sample after the gap still becomes the last one seen, so the next gap is measured from it.
  EXPECT_EQ(gap.store.last_sample_at, gap.times.back());
}

TEST(EpisodeSequence, ThresholdsComeFromTheStore) {
  HistoryStore store;
  store.cpu_threshold = 80;
  store.mem_threshold = 99;
  // 80 % is over now; calm lies below 65 % processor and 94 % memory.
  uint64_t now = 5000;
  // Only the processor is over: 93.9 % memory is below the 99 % set above, and just below the calm
  // limit too, so it does not hold up the close later.
  for (int i = 0; i < 3; ++i) record_sample(store, now += 3, sample(80, 93.9f));
  ASSERT_TRUE(store.open);
  for (int i = 0; i < 20; ++i) record_sample(store, now += 3, sample(64, 93.9f));
  // The episode ran from the first over to the third, 6 s, and is dropped, so the test asks only
  // whether one is still open.
  EXPECT_FALSE(store.open);
}

// A minute is known by its start, the time rounded down to 60 s: 6000 to 6059 belong to 6000, and
// the sample at 6060 is the one that gets it written.
TEST(Minutes, AverageEachMinuteOnceTheNextOneStarts) {
  HistoryStore store;
  record_sample(store, 6000, sample(10, 40, {}, 5));
  record_sample(store, 6020, sample(30, 50, {}, 15));
  record_sample(store, 6059, sample(20, 60, {}, 10));
  EXPECT_TRUE(store.minutes.empty());  // the minute in progress is never written
  record_sample(store, 6060, sample(90, 10));
  ASSERT_EQ(store.minutes.size(), 1u);
  // Processor (10 + 30 + 20) / 3 = 20 with a peak of 30, memory (40 + 50 + 60) / 3 = 50, graphics
  // (5 + 15 + 10) / 3 = 10.
  EXPECT_EQ(store.minutes[0],
            (store::Minute{.ts = 6000, .cpu = 20, .mem = 50, .cpu_max = 30, .gpu = 10}));
  EXPECT_EQ(store.current_minute->ts, 6060u);
  EXPECT_EQ(store.current_minute->samples, 1u);

  // A clock that stepped back closes the minute all the same.
  record_sample(store, 5990, sample(1, 1));
  ASSERT_EQ(store.minutes.size(), 2u);
  EXPECT_EQ(store.minutes[1].ts, 6060u);
  // 5990 rounds down to 99 * 60 = 5940. A change of minute in either direction ends the current
  // one, so the stored minutes need not be in order of time.
  EXPECT_EQ(store.current_minute->ts, 5940u);
}

// Each key of the minute record gets its value from the samples: a field
// added to kMinuteFields but left out of the pass sample, the sums or the
// minute built from them stays at its default here.
TEST(Minutes, EveryKeyComesFromTheSamples) {
  HistoryStore store;
  // The loads are picked so that no mean or peak comes out at zero: processor 20 with a peak of
  // 30, memory 50, graphics 10.
  record_sample(store, 6000, sample(10, 40, {}, 5));
  record_sample(store, 6030, sample(30, 60, {}, 15));
  // Belongs to the next minute and is here only to get the first one written.
  record_sample(store, 6060, sample(1, 1, {}, 1));
  ASSERT_EQ(store.minutes.size(), 1u);
  const store::Minute& written = store.minutes[0];
  const store::Minute unset{};
  // Each entry pairs a key with a pointer to a member of Minute; the key is printed when the check
  // fails, to tell which field was missed.
  auto expect_set = [&](const auto& field) {
    EXPECT_NE(written.*field.second, unset.*field.second) << field.first;
  };
  // The fold calls expect_set for every entry of the tuple, so a field added there is checked
  // without a change to this test.
  std::apply([&](const auto&... field) { (expect_set(field), ...); }, store::kMinuteFields);
}

TEST(Minutes, KeepSevenDays) {
  HistoryStore store;
  for (uint64_t i = 0; i < 12'000; ++i) store.minutes.push_back(store::Minute{.ts = i * 60});
  // The first sample a store gets completes no minute, so nothing is added and the trim shows
  // alone: the oldest go until kMinuteLimit are left.
  record_sample(store, 12'000 * 60, sample(1, 1));
  ASSERT_EQ(store.minutes.size(), kMinuteLimit);
  EXPECT_EQ(store.minutes.front().ts, (12'000 - kMinuteLimit) * 60);
}

TEST(Episodes, EndedBeyondTheRetentionGoAtTheNextPass) {
  HistoryStore store;
  store.retention_secs = 86'400;
  uint64_t now = 1'000'000;
  // An episode that ended exactly 86,400 s ago stays and one a second older goes. The last is the
  // oldest but stands at the back, so looking only at the front of the list would miss it.
  for (uint64_t end : {now - 86'401, now - 86'400, now - 10, now - 90'000}) {
    store.episodes.push_back(store::Episode{.start = end - 60, .end = end});
  }
  record_sample(store, now, sample(1, 1));
  ASSERT_EQ(store.episodes.size(), 2u);
  EXPECT_EQ(store.episodes[0].end, now - 86'400);
  EXPECT_EQ(store.episodes[1].end, now - 10);
}

TEST(Episodes, TheFiveHundredAndFirstPushesOutTheOldest) {
  HistoryStore store;
  for (uint64_t i = 0; i < kEpisodeLimit; ++i)
    store.episodes.push_back(store::Episode{.start = i, .end = i + 30});
  // Lasts 100 s, well over the minimum, so it is stored and the episode that started at 0 makes
  // room for it.
  auto kept = close_episode(store, OpenEpisode{.start = 1000, .last_active = 1100});
  ASSERT_TRUE(kept);
  ASSERT_EQ(store.episodes.size(), kEpisodeLimit);
  EXPECT_EQ(store.episodes.front().start, 1u);
  EXPECT_EQ(store.episodes.back().start, 1000u);
  EXPECT_EQ(store.episodes.back().end, 1100u);
}

TEST(Episodes, CloseEmptiesTheCalmRunAndDropsShortOnes) {
  HistoryStore store;
  store.calm = {{1, 1}, {2, 2}};
  // 19 s is one short of the minimum. The calm run is emptied even though nothing is stored, or
  // its samples would count towards closing the next episode.
  EXPECT_FALSE(close_episode(store, OpenEpisode{.start = 100, .last_active = 119}));
  EXPECT_TRUE(store.calm.empty());
  EXPECT_TRUE(store.episodes.empty());
  // An end before the start counts as the start.
  EXPECT_FALSE(close_episode(store, OpenEpisode{.start = 100, .last_active = 50}));
  // Exactly 20 s is enough. In the case above, 50 - 100 in unsigned arithmetic would wrap to a
  // huge length and pass this limit, which is why the end is held at the start.
  EXPECT_TRUE(close_episode(store, OpenEpisode{.start = 100, .last_active = 120}));
  EXPECT_EQ(store.episodes.size(), 1u);
}

// ---- culprits ---------------------------------------------------------------

// Feeds the same groups to an open episode `samples` times.
store::Episode episode_of(int samples, float cpu, float mem,
                          const std::vector<logic::AppGroup>& groups) {
  HistoryStore store;
  // Set up by hand, so counting begins with the first update. As every sample is the same, each
  // app's average is simply the load its group was given.
  store.open = OpenEpisode{.start = 100, .last_active = 100};
  for (int i = 0; i < samples; ++i) {
    update_episode(store, 130, cpu, mem, 0, groups, true, false);
  }
  return summarize_episode(std::move(*store.open));
}

// Keeps the order of the culprits, which the tests compare as well.
std::vector<std::string> keys(const store::Episode& e) {
  std::vector<std::string> out;
  for (const store::Culprit& c : e.culprits) out.push_back(c.key);
  return out;
}

// Apps averaging at least 3 % processor come first, busiest first and four at most. If memory was
// over, the largest memory users follow: one after four busy apps, but two after a single busy one
// that was itself the largest. With nobody at 3 %, three are named, by memory if it was over and
// otherwise by processor. Equal loads keep the order of the groups, as mem and gpu do in the last
// case.
TEST(Culprits, AreChosenByProcessorThenMemory) {
  using enum logic::AppKind;
  const uint64_t small = 100 * kMiB;
  struct Case {
    const char* name;
    float mem;  // of the whole PC: 95 is over
    std::vector<logic::AppGroup> groups;
    std::vector<std::string> culprits;
  };
  const Case cases[] = {
      {"four busy apps and the largest memory user",
       95,
       {group("a", app, 10, small), group("b", app, 8, small), group("m3", app, 1, 1024 * kMiB),
        group("c", app, 6, small), group("e", app, 3.5f, small), group("d", app, 4, small),
        group("m1", app, 1, 3072 * kMiB), group("m2", app, 1, 2048 * kMiB)},
       {"a", "b", "c", "d", "m1"}},
      {"memory never over: processor culprits only",
       50,
       {group("a", app, 10, small), group("m1", app, 1, 3072 * kMiB), group("b", app, 3, small)},
       {"a", "b"}},
      {"nobody at 3 %: the top three by processor",
       50,
       {group("w", app, 1), group("x", app, 2.5f), group("z", app, 1.5f), group("y", app, 2)},
       {"x", "y", "z"}},
      {"nobody at 3 % and memory over: the largest memory users",
       95,
       {group("m4", app, 1, 500 * kMiB), group("m2", app, 1, 2048 * kMiB),
        group("m1", app, 2, 3072 * kMiB), group("m3", app, 1, 1024 * kMiB)},
       {"m1", "m2", "m3"}},
      {"the largest memory user that is also busy is listed once",
       95,
       {group("m2", app, 1, 2048 * kMiB), group("big", app, 5, 3072 * kMiB),
        group("m3", app, 1, 1024 * kMiB)},
       {"big", "m2", "m3"}},
      {"an app at exactly 3 % counts", 50, {group("a", app, 3), group("b", app, 2.9f)}, {"a"}},
      {"150 MiB, 0.4 % processor and 0.9 % graphics is never counted",
       95,
       {group("tiny", app, 0.4f, 150 * kMiB, 0.9f)},
       {}},
      {"each limit alone counts",
       50,
       {group("cpu", app, 0.5f), group("mem", app, 0, 200 * kMiB), group("gpu", app, 0, 0, 1)},
       {"cpu", "mem", "gpu"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(keys(episode_of(3, 50, c.mem, c.groups)), c.culprits);
  }
}

// A slowdown that lasts while programs of ever new names come and go keeps
// the totals of a bounded number of apps, and still names the right ones:
// the busiest, the largest and, with none busy, the first counted.
TEST(Culprits, ALongEpisodeOfPassingAppsKeepsWhatItCanName) {
  using enum logic::AppKind;
  HistoryStore store;
  store.open = OpenEpisode{.start = 100, .last_active = 100};
  // A passing app is counted in one sample, so its average sinks towards 5 / 5000 = 0.001 % while
  // steady stays at 40 %. Such an app can be let go without changing who is named.
  for (int i = 0; i < 5000; ++i) {
    std::vector<logic::AppGroup> groups = {group("steady", app, 40),
                                           group("big", app, 1, 4096 * kMiB),
                                           group("passing-" + std::to_string(i), app, 5)};
    update_episode(store, 130, 95, 95, 0, groups, true, false);
    ASSERT_LE(store.open->totals.size(), 512u);
    // The index gives the place of each key in totals, so an app dropped from one must leave the
    // other too.
    ASSERT_EQ(store.open->totals.size(), store.open->index.size());
  }
  // When dropping an app moves others within totals, their index entries have to follow, or the
  // next sample would be added to the wrong app.
  for (size_t i = 0; i < store.open->totals.size(); ++i) {
    EXPECT_EQ(store.open->index.at(store.open->totals[i].key), i);
  }
  // Passed without std::move because the index of the open episode is read again below.
  const std::vector<std::string> names = keys(summarize_episode(*store.open));
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[0], "steady");
  EXPECT_NE(std::find(names.begin(), names.end(), "big"), names.end());
  // The first three counted stay for the fallback, however small.
  EXPECT_TRUE(store.open->index.contains("passing-0"));
}

TEST(Culprits, AveragesCoverTheWholeEpisode) {
  using enum logic::AppKind;
  HistoryStore store;
  store.open = OpenEpisode{.start = 100, .last_active = 100};
  std::vector<logic::AppGroup> busy = {group("part", app, 5, 300 * kMiB, 4),
                                       group("all", app, 2, kMiB)};
  std::vector<logic::AppGroup> later = {group("all", app, 2, kMiB),
                                        group("part", dev, 9, 100 * kMiB)};
  // The averages divide by all four samples, also for an app that was missing from some. Dividing
  // by the samples it was seen in would put "part" at 7 % instead of 3.5 %.
  update_episode(store, 110, 95, 50, 10, busy, true, false);
  update_episode(store, 120, 85, 97, 30, {group("all", app, 2, kMiB)}, false, false);
  update_episode(store, 130, 91, 60, 20, later, true, false);
  update_episode(store, 140, 60, 60, 0, {}, false, true);  // calm: the end stays at 130
  store::Episode e = summarize_episode(std::move(*store.open));

  // "part" averages (5 + 9) / 4 = 3.5 over all four samples; its name and
  // kind are those it was first counted with.
  ASSERT_EQ(e.culprits.size(), 2u);
  // Peaks come from single samples, 9 % from the third and 300 MiB from the first. Graphics is
  // averaged like the processor: 4 / 4 = 1.
  EXPECT_EQ(e.culprits[0],
            (store::Culprit{"part", "part app", "app", 3.5f, 9.0f, 300 * kMiB, 1.0f}));
  EXPECT_EQ(e.culprits[1].key, "all");  // a memory culprit: memory was over once
  // 2 % in three of four samples is 6 / 4 = 1.5, below the 3 % that would make it a processor
  // culprit.
  EXPECT_EQ(e.culprits[1].cpu_avg, 1.5f);
  EXPECT_EQ(e.reason, "both");
  EXPECT_EQ(e.start, 100u);
  EXPECT_EQ(e.end, 130u);
  // The calm sample counts in the average although it does not move the end.
  EXPECT_EQ(e.avg_cpu, (95.0f + 85 + 91 + 60) / 4);
  EXPECT_EQ(e.peak_cpu, 95.0f);
  EXPECT_EQ(e.peak_mem, 97.0f);
  EXPECT_EQ(e.peak_gpu, 30.0f);
  EXPECT_FALSE(e.game);
}

TEST(Culprits, ReasonAndGame) {
  using enum logic::AppKind;
  struct Case {
    const char* name;
    std::vector<std::pair<float, float>> samples;  // cpu, mem
    std::vector<logic::AppGroup> groups;
    const char* reason;
    std::optional<std::string> game;
  };
  // A load counts as over from 90 % on, and 89.9 % is not enough; one such sample is enough to add
  // its cause to the reason.
  const Case cases[] = {
      {"processor only", {{95, 50}, {90, 89.9f}}, {}, "cpu", std::nullopt},
      {"memory only", {{50, 95}, {89.9f, 90}}, {}, "memory", std::nullopt},
      {"opened on memory, processor at its threshold once",
       {{50, 95}, {50, 95}, {90, 95}},
       {},
       "both",
       std::nullopt},
      {"a game among the culprits",
       {{95, 50}},
       {group("tool", app, 20), group("game", game, 10), group("other", game, 5)},
       "cpu",
       "game app"},
      {"a game that is not a culprit",
       {{95, 50}},
       {group("a", app, 20), group("b", app, 19), group("c", app, 18), group("d", app, 17),
        group("game", game, 4)},
       "cpu",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HistoryStore store;
    store.open = OpenEpisode{.start = 100, .last_active = 100};
    for (auto [cpu, mem] : c.samples)
      update_episode(store, 130, cpu, mem, 0, c.groups, true, false);
    store::Episode e = summarize_episode(std::move(*store.open));
    EXPECT_EQ(e.reason, c.reason);
    // The name shown is that of the busiest game among the culprits, 10 % before 5 %. In the last
    // case the game is above 3 %, but four busier apps have taken the places.
    EXPECT_EQ(e.game, c.game);
  }
}

// ---- the alert culprit of an opening pass ------------------------------------------

TEST(AlertCulprit, BusiestOutsideWindowsOrLargestMemory) {
  using enum logic::AppKind;
  struct Case {
    const char* name;
    float cpu, mem;
    std::vector<logic::AppGroup> groups;
    std::optional<std::string> culprit;
  };
  const Case cases[] = {
      {"processor over: the busiest app outside Windows",
       95,
       50,
       {group("win", system, 50), group("a", app, 20, 9000 * kMiB), group("b", dev, 30)},
       "b"},
      {"processor over, equal loads: the later group",
       95,
       50,
       {group("a", app, 20), group("b", app, 20)},
       "b"},
      {"processor over with only Windows running: none",
       95,
       50,
       {group("win", system, 50)},
       std::nullopt},
      {"memory over: the largest memory user, Windows included",
       50,
       95,
       {group("a", app, 40, 100 * kMiB), group("win", system, 1, 900 * kMiB)},
       "win"},
      {"memory over, equal memory: the later group",
       50,
       95,
       {group("a", app, 1, kMiB), group("b", app, 0, kMiB)},
       "b"},
      {"no groups: none", 50, 95, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HistoryStore store;
    EpisodeOutcome outcome;
    // Three overs 3 s apart open an episode on the last pass; each outcome replaces the one
    // before, so the opening one is left.
    for (uint64_t t : {10u, 13u, 16u})
      outcome = record_sample(store, t, sample(c.cpu, c.mem, c.groups));
    ASSERT_EQ(outcome.kind, Kind::opened);
    EXPECT_EQ(outcome.cpu, c.cpu);
    EXPECT_EQ(outcome.mem, c.mem);
    if (c.culprit) {
      ASSERT_TRUE(outcome.culprit);
      EXPECT_EQ(outcome.culprit->key, *c.culprit);
    } else {
      EXPECT_FALSE(outcome.culprit);
    }
  }
}

TEST(AlertCulprit, CarriesTheGroupsOwnLoads) {
  HistoryStore store;
  std::vector<logic::AppGroup> groups = {
      group("chrome", logic::AppKind::app, 44.5f, 1536 * kMiB, 7)};
  EpisodeOutcome outcome;
  for (uint64_t t : {10u, 13u, 16u}) outcome = record_sample(store, t, sample(95, 50, groups));
  ASSERT_TRUE(outcome.culprit);
  // The alert comes from the opening pass alone, so the average and the peak are the same 44.5 %.
  EXPECT_EQ(*outcome.culprit,
            (store::Culprit{"chrome", "chrome app", "app", 44.5f, 44.5f, 1536 * kMiB, 7.0f}));
}

}  // namespace
}  // namespace trovik::history
