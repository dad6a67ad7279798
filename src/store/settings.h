// The user's settings: eighteen fields in the order of the state file.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace trovik::store {

// How the window shows, and what closing it does. The settings keep each
// choice as its text, which reads back and reaches the page as it was.
enum class WindowMode { windowed, maximized, fullscreen };
enum class CloseAction { quit, minimize };

// The choices' texts in the settings and the page.
constexpr std::string_view to_text(WindowMode mode) {
  switch (mode) {
    case WindowMode::windowed: return "windowed";
    case WindowMode::maximized: return "maximized";
    case WindowMode::fullscreen: return "fullscreen";
  }
  return "windowed";
}

constexpr std::string_view to_text(CloseAction action) {
  switch (action) {
    case CloseAction::quit: return "quit";
    case CloseAction::minimize: return "minimize";
  }
  return "minimize";
}

// The choice a stored text names (whole, by case); none for another text.
std::optional<WindowMode> window_mode_from_text(std::string_view text);
std::optional<CloseAction> close_action_from_text(std::string_view text);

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

// The record as a JSON object with its eighteen keys.
Json settings_to_value(const Settings& settings);

}  // namespace trovik::store
