/*
 * Records samples into a history, saves the state, loads it again and compares the two. The
 * samples are laid out to leave both finished and unfinished minutes and episodes, so equality
 * with the finished lists shows that nothing else was written.
 */
#include <gtest/gtest.h>

#include <vector>

#include "app_state.h"
#include "common/test_support.h"
#include "history/history.h"
#include "history/history_fixtures.h"
#include "store/state.h"

namespace trovik::history {
namespace {

using test::group;
using test::kMiB;
using test::sample;

// Minutes and episodes recorded by the passes reach the state file and come
// back from it; the minute in progress and the open episode do not.
TEST(HistoryPersistence, MinutesAndEpisodesSurviveASave) {
  test::DataFolder folder;
  AppState state;
  {
    auto history = state.history->lock();
    // Lies 20 seconds into a minute. The 53 samples reach 159 seconds further, with new minutes
    // beginning at 40 and 100, so two are finished; the third would end at 160.
    uint64_t now = 1'700'000'000;
    std::vector<logic::AppGroup> groups = {
        group("game", logic::AppKind::game, 40.5f, 900 * kMiB, 60),
        group("code", logic::AppKind::dev, 3.25f, 300 * kMiB)};
    for (int i = 0; i < 30; ++i) record_sample(*history, now += 3, sample(95, 91, groups, 70));
    for (int i = 0; i < 20; ++i) record_sample(*history, now += 3, sample(12.5f, 40, {}, 1));
    for (int i = 0; i < 3; ++i) record_sample(*history, now += 3, sample(99, 50));
    ASSERT_EQ(history->episodes.size(), 1u);
    ASSERT_EQ(history->minutes.size(), 2u);
    ASSERT_TRUE(history->open);
  }
  // Runs after the block above has given back the history lock.
  save_state(state);

  store::Saved saved = store::load_state();
  auto history = state.history->lock();
  EXPECT_EQ(saved.minutes,
            std::vector<store::Minute>(history->minutes.begin(), history->minutes.end()));
  EXPECT_EQ(saved.episodes, history->episodes);
  EXPECT_EQ(saved.episodes[0].game, "game app");
  EXPECT_EQ(saved.episodes[0].reason, "both");
  EXPECT_EQ(saved.episodes[0].culprits.size(), 2u);
}

}  // namespace
}  // namespace trovik::history
