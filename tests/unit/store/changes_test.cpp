/*
 * Checks what record_change does for each entry: deriving an id from the clock and the earlier
 * ids, dropping the oldest entries past 200, saving at once and sending the title to the text log.
 * The tests open a DataFolder before they touch any state, because recording and loading work on
 * files in the data folder. They then drive a fresh AppState and read the outcome from
 * state.changes or back from disk. The last test pins the JSON form of one change.
 */
#include "store/changes.h"

#include <gtest/gtest.h>

#include <limits>

#include "app_state.h"
#include "common/test_support.h"
#include "core/log.h"

namespace trovik::store {
namespace {

using test::DataFolder;

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

TEST(RecordChange, FirstChangeTakesTheClockInMilliseconds) {
  DataFolder folder;
  AppState state;
  record_change(state, ChangeKind::recycle, "Moved a.txt to the Recycle Bin",
                Json{{"path", "C:\\a.txt"}});
  auto log = state.changes->snapshot();
  ASSERT_EQ(log.size(), 1u);
  // The first id in an empty log is the second times 1000 plus 1, so a ts of 1700000000 gives
  // 1700000000001.
  EXPECT_EQ(log[0].id, log[0].ts * 1000 + 1);
  // Two seconds of tolerance cover a clock that ticks between the recording and this check.
  EXPECT_NEAR(static_cast<double>(log[0].ts), static_cast<double>(core::unix_now()), 2);
  EXPECT_EQ(log[0].kind, "recycle");
  EXPECT_EQ(log[0].undo, (Json{{"path", "C:\\a.txt"}}));
  EXPECT_FALSE(log[0].undone);
  // Saved at once.
  EXPECT_EQ(load_state().changes, log);
}

TEST(RecordChange, IdsGrowStrictlyWithinOneSecond) {
  DataFolder folder;
  AppState state;
  for (int i = 0; i < 20; ++i) record_change(state, ChangeKind::end_app, "Ended x", nullptr);
  auto log = state.changes->snapshot();
  for (size_t i = 1; i < log.size(); ++i) {
    EXPECT_GT(log[i].id, log[i - 1].id);
    // Within one second ids step by exactly one; across a second boundary only growth is required.
    if (log[i].ts == log[i - 1].ts) {
      EXPECT_EQ(log[i].id, log[i - 1].id + 1);
    }
  }
}

TEST(RecordChange, ClockSetBackStillGivesALargerId) {
  DataFolder folder;
  AppState state;
  uint64_t later = core::unix_now() + 3600;
  state.changes->lock()->push_back(
      Change{later * 1000 + 5, later, "cleanup", "Freed 1 MB", nullptr});
  record_change(state, ChangeKind::cleanup, "Freed 2 MB", nullptr);
  auto log = state.changes->snapshot();
  // The present clock would give an id about 3600000 lower, so the new id continues from the
  // existing one, +5 to +6, while ts still takes the real clock.
  EXPECT_EQ(log.back().id, later * 1000 + 6);
  EXPECT_LT(log.back().ts, later);
}

// A log edited by hand can hold the largest id there is; the next ids must
// stay unique and never wrap to 0.
TEST(RecordChange, IdsAtTheTopOfTheRangeDoNotWrap) {
  DataFolder folder;
  AppState state;
  state.changes->lock()->push_back(Change{kMax - 1, 1, "cleanup", "a", nullptr});
  record_change(state, ChangeKind::cleanup, "b", nullptr);
  record_change(state, ChangeKind::cleanup, "c", nullptr);
  record_change(state, ChangeKind::cleanup, "d", nullptr);
  auto log = state.changes->snapshot();
  std::vector<uint64_t> ids;
  for (const auto& c : log) ids.push_back(c.id);
  // After kMax nothing larger is left, so free ids are taken downwards: kMax and kMax - 1 are in
  // use, which gives kMax - 2 and then kMax - 3.
  EXPECT_EQ(ids, (std::vector<uint64_t>{kMax - 1, kMax, kMax - 2, kMax - 3}));
  EXPECT_EQ(log.back().title, "d");
}

TEST(RecordChange, KeepsTheNewest200) {
  DataFolder folder;
  AppState state;
  for (int i = 0; i < 201; ++i)
    record_change(state, ChangeKind::cleanup, "c" + std::to_string(i), nullptr);
  auto log = state.changes->snapshot();
  ASSERT_EQ(log.size(), 200u);
  EXPECT_EQ(log.front().title, "c1");
  EXPECT_EQ(log.back().title, "c200");
}

TEST(RecordChange, AnOversizedLogStaysUntilTheNextChange) {
  DataFolder folder;
  Saved saved;
  for (uint64_t i = 1; i <= 250; ++i)
    saved.changes.push_back(Change{i, i, "cleanup", std::to_string(i), nullptr});
  test::write_file(folder.data() / "data.json", state_to_text(saved));

  AppState state;
  *state.changes->lock() = load_state().changes;
  save_state(state);
  EXPECT_EQ(load_state().changes.size(), 250u);

  record_change(state, ChangeKind::startup, "Turned on x at sign-in", Json{{"enable", false}});
  auto log = load_state().changes;
  ASSERT_EQ(log.size(), 200u);
  // Loading and saving trim nothing. The new entry makes 251, so the oldest 51 go: "52" leads,
  // "250" is at index 198 and the new one at 199.
  EXPECT_EQ(log.front().title, "52");
  EXPECT_EQ(log[198].title, "250");
  EXPECT_EQ(log.back().kind, "startup");
}

TEST(RecordChange, TitleGoesToTheLogOnOneLine) {
  DataFolder folder;
  core::open_log();
  AppState state;
  record_change(state, ChangeKind::end_app, "Ended two\nlines", nullptr);
  core::close_log();
  EXPECT_NE(test::read_file(folder.logs() / "trovik.log").find(" INFO Ended two lines\n"),
            std::string::npos);
  // Just the log line has its break turned into a space; the stored title keeps it.
  EXPECT_EQ(state.changes->snapshot().at(0).title, "Ended two\nlines");
}

TEST(ChangeToValue, SixKeys) {
  Change c{
      7,   8, "gpu_pref", "Set a.exe to use the graphics card", Json{{"exe", "a.exe"}, {"pref", 0}},
      true};
  EXPECT_EQ(dump_compact(change_to_value(c)),
            R"({"id":7,"kind":"gpu_pref","title":"Set a.exe to use the graphics card",)"
            R"("ts":8,"undo":{"exe":"a.exe","pref":0},"undone":true})");
}

}  // namespace
}  // namespace trovik::store
