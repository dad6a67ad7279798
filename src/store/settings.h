// The user's settings, their fields in the order the state file's array
// form of a record gives them.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/enum_text.h"
#include "base/json.h"
#include "base/result.h"

namespace trovik::store {

// How the window shows, and what closing it does. The settings keep each
// choice as its text, which reads back and reaches the page as it was.
enum class WindowMode { windowed, maximized, fullscreen };
enum class CloseAction { quit, minimize };

// The choices' texts in the settings and the page.
inline constexpr std::array<EnumText<WindowMode>, 3> kWindowModeTexts{{
    {WindowMode::windowed, "windowed"},
    {WindowMode::maximized, "maximized"},
    {WindowMode::fullscreen, "fullscreen"},
}};
inline constexpr std::array<EnumText<CloseAction>, 2> kCloseActionTexts{{
    {CloseAction::quit, "quit"},
    {CloseAction::minimize, "minimize"},
}};

constexpr std::string_view to_text(WindowMode mode) { return enum_text(kWindowModeTexts, mode); }
constexpr std::string_view to_text(CloseAction action) {
  return enum_text(kCloseActionTexts, action);
}

// The choice a stored text names (whole, by case); none for another text.
constexpr std::optional<WindowMode> window_mode_from_text(std::string_view text) {
  return enum_from_text(kWindowModeTexts, text);
}
constexpr std::optional<CloseAction> close_action_from_text(std::string_view text) {
  return enum_from_text(kCloseActionTexts, text);
}

struct Settings {
  bool alerts = true;
  bool game_boost = false;
  bool start_login = false;
  std::string theme = "system";
  uint32_t text_size = 100;
  bool reduce_motion = false;
  std::string window_mode{to_text(WindowMode::windowed)};
  bool always_on_top = false;
  std::string close_action{to_text(CloseAction::minimize)};
  uint32_t interval_secs = 3;
  uint32_t alert_cpu = 90;
  uint32_t alert_mem = 90;
  bool quiet_while_gaming = true;
  uint32_t keep_days = 30;
  bool onboarded = false;
  bool show_dev = true;
  bool weekly_summary = true;
  bool check_updates = true;

  bool operator==(const Settings&) const = default;
};

inline Settings default_settings() { return Settings{}; }

// The sampling period in milliseconds: 3000 until the settings are first
// applied. Read and written whole, without a lock.
extern std::atomic<uint64_t> sample_interval_ms;

// Reads a settings record (object or array form) from JSON text by the state
// file's strict rules; fields not given keep their defaults.
Result<Settings> read_settings(std::string_view text);

// The record as a JSON object with a key for each field.
Json settings_to_value(const Settings& settings);

}  // namespace trovik::store
