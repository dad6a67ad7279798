/*
 * Follows settings from text to effect: read_settings parses strictly but keeps odd values,
 * settings_to_value gives the JSON form, and apply_settings passes the values on to the sampling
 * interval, the history and the window. Limits on the numbers show up in the applying step, not in
 * the reading step. FakeApp records the window requests as strings, so their order is checked too.
 */
#include "store/settings.h"

#include <gtest/gtest.h>

#include "app_state.h"
#include "store/store_test_support.h"

namespace trovik::store {
namespace {

TEST(ReadSettings, ObjectAndArrayForms) {
  Settings expected = default_settings();
  expected.alerts = false;
  EXPECT_EQ(read_settings(R"({"alerts":false})").value_or(Settings{}), expected);

  expected.game_boost = true;
  // An array fills the settings by position, alerts first and game_boost second; positions left
  // out keep their defaults.
  EXPECT_EQ(read_settings("[false,true]").value_or(Settings{}), expected);

  // An unknown key is skipped together with its nested value.
  auto skipped = read_settings(R"({"later":[1,{"x":null}],"theme":"Dark","keep_days":0})");
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->theme, "Dark");  // any text is kept as read
  EXPECT_EQ(skipped->keep_days, 0u);
}

TEST(ReadSettings, RefusesWrongTypesAndLength) {
  // Each text breaks one rule. For example, 4294967296 is one more than a uint32_t holds, and the
  // array has nineteen values for eighteen settings.
  const char* cases[] = {
      R"({"interval_secs":3.0})",
      R"({"theme":null})",
      R"({"alerts":"true"})",
      R"({"text_size":-100})",
      R"({"alert_cpu":4294967296})",
      R"({"alerts":true,"alerts":true})",
      "[true,false,false,\"system\",100,false,\"windowed\",false,\"minimize\",3,90,90,true,30,"
      "false,true,true,true,true]",
      "null",
      "\"x\"",
  };
  for (const char* text : cases) EXPECT_FALSE(read_settings(text)) << text;
}

TEST(SettingsToValue, EighteenKeysWithTheirTypes) {
  Json v = settings_to_value(default_settings());
  EXPECT_EQ(
      dump_compact(v),
      R"({"alert_cpu":90,"alert_mem":90,"alerts":true,"always_on_top":false,)"
      R"("check_updates":true,"close_action":"minimize","game_boost":false,"interval_secs":3,)"
      R"("keep_days":30,"onboarded":false,"quiet_while_gaming":true,"reduce_motion":false,)"
      R"("show_dev":true,"start_login":false,"text_size":100,"theme":"system",)"
      R"("weekly_summary":true,"window_mode":"windowed"})");
}

TEST(ApplySettings, LimitsTheNumbers) {
  struct Case {
    uint32_t interval, cpu, mem, keep;
    uint64_t period_ms;
    float cpu_threshold, mem_threshold;
    uint64_t retention;
  };
  // The limits are 1 to 30 seconds, 50 to 99 percent and 1 to 365 days. In the second row 0
  // seconds becomes 1000 ms, 20 and 49 percent rise to 50, and 0 days becomes 86400 seconds.
  const Case cases[] = {
      {3, 90, 90, 30, 3000, 90.0f, 90.0f, 2'592'000},
      {0, 20, 49, 0, 1000, 50.0f, 50.0f, 86'400},
      {100, 100, 120, 1000, 30000, 99.0f, 99.0f, 31'536'000},
      {10, 85, 95, 7, 10000, 85.0f, 95.0f, 604'800},
      {30, 99, 50, 365, 30000, 99.0f, 50.0f, 31'536'000},
  };
  for (const auto& c : cases) {
    AppState state;
    {
      // The inner scope releases the lock before apply_settings reads the same settings.
      auto s = state.settings->lock();
      s->interval_secs = c.interval, s->alert_cpu = c.cpu, s->alert_mem = c.mem,
      s->keep_days = c.keep;
    }
    apply_settings(state, nullptr);
    // The interval lives outside AppState and is shared between rounds, so each round has to
    // overwrite the last one's value.
    EXPECT_EQ(sample_interval_ms.load(), c.period_ms) << c.interval;
    auto h = state.history->lock();
    EXPECT_EQ(h->cpu_threshold, c.cpu_threshold) << c.cpu;
    EXPECT_EQ(h->mem_threshold, c.mem_threshold) << c.mem;
    EXPECT_EQ(h->retention_secs, c.retention) << c.keep;
  }
}

TEST(ApplySettings, WindowRequests) {
  struct Case {
    const char* mode;
    bool on_top;
    const char* theme;
    std::vector<std::string> calls;
  };
  // A mode that is not an exact match, such as "Maximized" or an empty text, is treated as
  // windowed. Fullscreen sends no maximize or unmaximize after it.
  const Case cases[] = {
      {"windowed", false, "system", {"top:off", "theme:system", "fullscreen:off", "unmaximize"}},
      {"maximized", true, "dark", {"top:on", "theme:dark", "fullscreen:off", "maximize"}},
      {"fullscreen", false, "light", {"top:off", "theme:light", "fullscreen:on"}},
      {"Maximized", false, "system", {"top:off", "theme:system", "fullscreen:off", "unmaximize"}},
      {"", true, "system", {"top:on", "theme:system", "fullscreen:off", "unmaximize"}},
  };
  for (const auto& c : cases) {
    AppState state;
    state.settings->lock()->window_mode = c.mode;
    state.settings->lock()->always_on_top = c.on_top;
    state.settings->lock()->theme = c.theme;
    test::FakeApp app;
    apply_settings(state, &app);
    EXPECT_EQ(app.calls, c.calls) << c.mode;
  }
  AppState state;
  test::FakeApp no_window(false);
  apply_settings(state, &no_window);
  EXPECT_TRUE(no_window.calls.empty());
}

}  // namespace
}  // namespace trovik::store
