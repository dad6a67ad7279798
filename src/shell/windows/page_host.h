// The main window with the page in it, as the Windows shell uses it. The one
// implementation is a WebView2 view (page_host_webview2.cpp); a build made
// without the WebView2 SDK has none: make_page_host then gives nothing, and
// the program runs from the tray.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/app_context.h"

namespace trovik::shell {

// Set once the page document that made a call is gone: the page loaded
// again, or its view went (commands::CommandCall::caller_gone).
using DocumentGone = std::shared_ptr<const std::atomic<bool>>;

// What the window tells the shell, on the main thread.
struct PageHostEvents {
  // The close button: returns whether the window goes.
  std::function<bool()> close_requested;
  // The window is gone (closed by the user or the program).
  std::function<void()> closed;
  // The page posted a bridge call; its answer goes back through
  // PageHost::reply with the same id. `gone` is the flag of the document
  // that made it.
  std::function<void(uint64_t id, std::string message, DocumentGone gone)> call;
  // The page cannot be shown (no web view runtime, or its browser failed
  // again after one new start): the window is gone, the program goes on from
  // the tray. `user_text` says what happened and what to do; `log_text` is
  // the line for the log.
  std::function<void(std::string user_text, std::string log_text)> unavailable;
  // A view runs, its browser being the process with this id (again after a
  // new start): that process and its descendants are the window's own.
  std::function<void(uint32_t browser_pid)> view_started;
  // The window was shown (`shown` is the window) or hidden, closed or given
  // up (null): while it shows, it owns the system's prompts, which otherwise
  // may only flash in the taskbar.
  std::function<void(HWND shown)> shown_changed;
  // Once the window is gone: the view's browser has ended (at once when
  // there was none), so its profile folder is no longer in use.
  std::function<void()> browser_ended;
  // Windows' colour mode for apps may have changed (the user's colour
  // settings): the shell answers with set_dark when the theme follows it.
  std::function<void()> system_theme_changed;
};

struct PageHostOptions {
  // Where the web view keeps its profile: a folder of the user's own.
  std::filesystem::path user_data_folder;
  // The browser's developer tools (a debug build).
  bool dev_tools = false;
  // The window in the page's dark colours (title bar, background) rather
  // than its light ones, until the page paints.
  bool dark = false;
  // How long the window stays hidden before its view is asked to suspend.
  std::chrono::milliseconds suspend_after = std::chrono::minutes(5);
  // The time the host measures how long the page has been unresponsive by.
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

// Only the window's thread touches a host.
class PageHost {
 public:
  virtual ~PageHost() = default;
  // Makes the window as the context describes it, hidden, with the page of
  // the embedded table loading and the bridge script in it. An error when
  // not even the window can be made; a web view that cannot be made is told
  // through `unavailable`, perhaps before this returns. `icon` (the large
  // one) stays the caller's and outlives the window.
  virtual Result<void> create(const AppContext& context, HICON icon, PageHostEvents events,
                              PageHostOptions options) = 0;
  // Shown, restored from minimised and focused.
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void set_always_on_top(bool on) = 0;
  virtual void set_fullscreen(bool on) = 0;
  virtual void set_maximized(bool on) = 0;
  // Hands the reply text to the page's pending call `id`. Dropped once the
  // window is gone.
  virtual void reply(uint64_t id, std::string reply) = 0;
  // The window's own colours (title bar, background until the page paints)
  // in the dark theme or the light one, from now on.
  virtual void set_dark(bool dark) = 0;
  // Destroys the window; `closed` follows.
  virtual void close() = 0;
};

// The program's icon group in trovik.exe: the build gives trovik.rc.in and
// this the same id.
inline constexpr WORD kIconResource = TROVIK_ICON_ID;

// The notice of a window that could not be made, for no reason more exact.
inline constexpr std::string_view kCannotOpenWindow = "Trovik couldn't open its window.";

// Said after each notice of a window that cannot be shown.
inline constexpr std::string_view kKeepsWatching =
    "It keeps watching from the tray next to the clock.";

// What the user is told when the window cannot be shown: what happened and
// what to do (`what`), then that the program goes on from the tray.
inline std::string unavailable_text(std::string_view what) {
  return std::string(what) + " " + std::string(kKeepsWatching);
}

// Whether the window is dark: the theme chosen ("light", "dark", else the
// system's), the system's being dark when `system_dark`.
bool dark_window(std::string_view theme, bool system_dark);

// Whether Windows gives apps its dark theme (the user's choice in the
// colour settings); false where it does not say.
bool system_uses_dark_theme();

// The page's background in each theme, which the window shows until the
// page paints.
inline constexpr COLORREF kLightBackground = RGB(0xee, 0xf3, 0xef);
inline constexpr COLORREF kDarkBackground = RGB(0x0b, 0x18, 0x13);

// The private profile folders ("Trovik-webview-<process id>-<n>") that
// earlier runs left in the temporary folder `temp`, removed where their
// process is no longer running.
void sweep_private_profiles(const std::filesystem::path& temp);

// The page host of this build; nothing when it has none.
std::unique_ptr<PageHost> make_page_host();

}  // namespace trovik::shell
