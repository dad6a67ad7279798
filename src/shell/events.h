// The handlers that the shell calls on its main thread: the setup step, the
// close request of the main window, the exit event, the tray icon and its
// menu, and the hand-over from a second start.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/shared.h"
#include "core/app_handle.h"
#include "store/settings.h"

namespace trovik::shell {

struct TrayMenuItem {
  std::string_view id;
  std::string_view text;
};

inline constexpr std::array<TrayMenuItem, 2> kTrayMenu{{
    {"open", "Open Trovik"},
    {"quit", "Quit"},
}};
inline constexpr std::string_view kTrayIconId = "main";
inline constexpr std::string_view kTrayTooltip = "Trovik";
inline constexpr std::string_view kTrayNoticeTitle = "Trovik is still watching";
inline constexpr std::string_view kTrayNoticeBody =
    "It's in the tray next to the clock. Right-click the icon to quit.";

// Set the first time a close request hides the window; never reset in a run.
extern std::atomic<bool> tray_notice_shown;

// The shell as these handlers use it.
class ShellApp : public core::AppHandle {
 public:
  virtual void hide_main_window() = 0;
  // Creates the tray icon (kTrayIconId, kTrayTooltip) with the items of
  // kTrayMenu; its events go to on_tray_menu and on_tray_icon.
  virtual Result<void> create_tray() = 0;
};

// The rest of the program as the handlers run it; start-up fills it in.
struct ProgramWork {
  // The window settings (always on top, window mode) on the main window.
  std::function<void(core::AppHandle&)> apply_window_settings;
  // Starts the monitor loop as background work; an error when the system
  // refuses a thread.
  std::function<Result<void>(core::AppHandle&)> start_monitor;
  // The exit work: background work stopped, game boost undone, the state
  // file saved.
  std::function<void()> on_exit;
};

// Once the main window exists: window settings, monitor thread, tray icon,
// and the window hidden when an argument is exactly "--minimized". An error
// fails the start.
Result<void> setup_app(ShellApp& app, const std::vector<std::string>& args,
                       const ProgramWork& work);

// Whether the program starts with its window hidden: an argument is exactly
// "--minimized" (as the sign-in entry starts it).
bool starts_hidden(const std::vector<std::string>& args);

// The main window's close request. Returns whether the close goes ahead; with
// close_action "minimize" the window is hidden instead (with the tray notice
// the first time in a run). A poisoned settings lock lets the window close.
bool on_close_requested(ShellApp& app, Shared<store::Settings>& settings);

// The exit event, delivered once when the event loop ends.
void on_exit_event(const ProgramWork& work);

// A tray menu item chosen: "open" shows the window, "quit" ends the program.
void on_tray_menu(core::AppHandle& app, std::string_view id);

enum class MouseButton { left, right, middle };
enum class ButtonState { down, up };

struct TrayEvent {
  enum class Kind { click, double_click, enter, move, leave };
  Kind kind = Kind::click;
  MouseButton button = MouseButton::left;
  ButtonState state = ButtonState::up;
};

// A left click on the tray icon, on release, shows the window.
void on_tray_icon(core::AppHandle& app, const TrayEvent& event);

// A second start handed over: its arguments and folder are not used.
void on_second_instance(core::AppHandle& app, const std::vector<std::string>& args,
                        const std::string& cwd);

}  // namespace trovik::shell
