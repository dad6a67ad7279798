// Every value of each stored enum reads back from its own text. The switches
// below have no default, so a value added to an enum stops this test from
// compiling until it is named here, and then fails unless its table has it.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "store/changes.h"
#include "store/settings.h"
#include "store/state.h"

namespace trovik::store {
namespace {

constexpr bool is_value(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::end_app:
    case ChangeKind::gpu_pref:
    case ChangeKind::startup:
    case ChangeKind::cleanup:
    case ChangeKind::uninstall:
    case ChangeKind::recycle: return true;
  }
  return false;
}

constexpr bool is_value(EpisodeReason reason) {
  switch (reason) {
    case EpisodeReason::cpu:
    case EpisodeReason::memory:
    case EpisodeReason::both: return true;
  }
  return false;
}

constexpr bool is_value(WindowMode mode) {
  switch (mode) {
    case WindowMode::windowed:
    case WindowMode::maximized:
    case WindowMode::fullscreen: return true;
  }
  return false;
}

constexpr bool is_value(CloseAction action) {
  switch (action) {
    case CloseAction::quit:
    case CloseAction::minimize: return true;
  }
  return false;
}

// Walks the enum's first underlying values; each one that is a value must
// have a text of its own that names it again, and none past the last may.
template <class E, class FromText>
void expect_round_trips(FromText from_text) {
  int values = 0;
  for (int i = 0; i < 64; ++i) {
    const E value = static_cast<E>(i);
    const std::string_view text = to_text(value);
    if (!is_value(value)) {
      EXPECT_EQ(text, "") << i;
      continue;
    }
    ++values;
    EXPECT_NE(text, "") << i;
    EXPECT_EQ(from_text(text), value) << text;
  }
  EXPECT_GT(values, 1);
  for (const char* text : {"", "Other", "other", " "}) {
    EXPECT_EQ(from_text(text), std::nullopt) << text;
  }
}

TEST(EnumTexts, ChangeKindsRoundTrip) {
  expect_round_trips<ChangeKind>(change_kind_from_text);
  EXPECT_EQ(to_text(ChangeKind::gpu_pref), "gpu_pref");
  for (const char* text : {"Startup", "end_app "}) {
    EXPECT_EQ(change_kind_from_text(text), std::nullopt) << text;
  }
}

TEST(EnumTexts, EpisodeReasonsRoundTrip) {
  expect_round_trips<EpisodeReason>(episode_reason_from_text);
  EXPECT_EQ(to_text(EpisodeReason::memory), "memory");
}

TEST(EnumTexts, WindowModesRoundTrip) {
  expect_round_trips<WindowMode>(window_mode_from_text);
  static_assert(to_text(WindowMode::fullscreen) == "fullscreen");
  EXPECT_EQ(window_mode_from_text("Windowed"), std::nullopt);
}

TEST(EnumTexts, CloseActionsRoundTrip) {
  expect_round_trips<CloseAction>(close_action_from_text);
  static_assert(close_action_from_text("quit") == CloseAction::quit);
}

}  // namespace
}  // namespace trovik::store
