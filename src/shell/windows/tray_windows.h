// The tray icon of the Windows shell: Shell_NotifyIconW with the program's
// icon, its tooltip and its menu, and balloon notices for notifications.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "shell/events.h"

namespace trovik::shell {

struct TrayCallbacks {
  std::function<void(std::string_view id)> on_menu;
  std::function<void(const TrayEvent&)> on_icon;
};

// The tray event of a mouse or keyboard message the icon sent; nothing for
// the others.
std::optional<TrayEvent> tray_event_of(UINT message);

// Shell_NotifyIconW, or a test's stand-in.
using NotifyIconCall = std::function<BOOL(DWORD message, NOTIFYICONDATAW* data)>;

// How often, and how many times, an icon the taskbar refused is offered again.
struct TrayRetry {
  std::chrono::milliseconds every{2000};
  int attempts = 30;  // a minute at the default pace
};

class Tray {
 public:
  explicit Tray(NotifyIconCall notify_icon = Shell_NotifyIconW, TrayRetry retry = {})
      : notify_icon_(std::move(notify_icon)), retry_(retry) {}

  // Makes the menu (kTrayMenu) and adds the icon, whose messages come to the
  // owner window as `callback_message`. A taskbar that is not running yet
  // refuses the icon: it is added when the taskbar announces itself. One
  // that runs but is busy (a start at sign-in) may refuse it after its
  // announcement: the icon is then offered again on a timer of the owner
  // window (WM_TIMER, see on_timer). An error when the menu cannot be made.
  Result<void> create(HWND owner, UINT callback_message, HICON icon, TrayCallbacks callbacks);
  // The taskbar started (again): the icon goes back into it.
  void add_again();
  // WM_TIMER to the owner window; whether it was the tray's timer.
  bool on_timer(WPARAM timer_id);
  // Whether the taskbar holds the icon.
  bool shown() const { return added_; }
  // The icon's message to the owner window.
  void on_callback(WPARAM wparam, LPARAM lparam);
  // WM_COMMAND to the owner window; whether it was an item of the menu.
  bool on_command(WPARAM wparam);
  // A balloon notice at the icon; nothing when the icon is not shown.
  void notify(std::string_view title, std::string_view body);
  // Takes the icon out of the tray.
  void remove();

 private:
  NOTIFYICONDATAW data() const;
  void add();
  void show_menu(POINT at);
  void stop_retrying();

  NotifyIconCall notify_icon_;
  TrayRetry retry_;
  int attempts_left_ = 0;
  bool timer_set_ = false;
  HWND owner_ = nullptr;
  UINT callback_message_ = 0;
  HICON icon_ = nullptr;
  HMENU menu_ = nullptr;
  TrayCallbacks callbacks_;
  bool added_ = false;
  bool version4_ = false;  // the taskbar speaks NOTIFYICON_VERSION_4
};

}  // namespace trovik::shell
