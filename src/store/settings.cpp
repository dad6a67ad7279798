#include "store/settings.h"

namespace trovik::store {

std::atomic<uint64_t> sample_interval_ms{3000};

std::optional<WindowMode> window_mode_from_text(std::string_view text) {
  using enum WindowMode;
  for (WindowMode mode : {windowed, maximized, fullscreen}) {
    if (to_text(mode) == text) return mode;
  }
  return std::nullopt;
}

std::optional<CloseAction> close_action_from_text(std::string_view text) {
  using enum CloseAction;
  for (CloseAction action : {quit, minimize}) {
    if (to_text(action) == text) return action;
  }
  return std::nullopt;
}

}  // namespace trovik::store
