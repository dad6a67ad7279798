// The main window with the page in it, as the Windows shell uses it. The one
// implementation is a WebView2 view (page_host_webview2.cpp); a build made
// without the WebView2 SDK has none: make_page_host then gives nothing, and
// the program runs from the tray.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "shell/app_context.h"

namespace trovik::shell {

// What the window tells the shell, on the main thread.
struct PageHostEvents {
  // The close button: returns whether the window goes.
  std::function<bool()> close_requested;
  // The window is gone (closed by the user or the program).
  std::function<void()> closed;
  // The page posted a bridge call; its answer goes back through
  // PageHost::reply with the same id.
  std::function<void(uint64_t id, std::string message)> call;
  // The page cannot be shown (no web view runtime, or its browser failed
  // again after one new start): the window is gone, the program goes on from
  // the tray. `user_text` says what happened and what to do; `log_text` is
  // the line for the log.
  std::function<void(std::string user_text, std::string log_text)> unavailable;
};

struct PageHostOptions {
  // Where the web view keeps its profile: a folder of the user's own.
  std::filesystem::path user_data_folder;
  // The browser's developer tools (a debug build).
  bool dev_tools = false;
};

class PageHost {
 public:
  virtual ~PageHost() = default;
  // Makes the window as the context describes it, hidden, with the page of
  // the embedded table loading and the bridge script in it. An error when
  // not even the window can be made; a web view that cannot be made is told
  // through `unavailable`, perhaps before this returns.
  virtual Result<void> create(const AppContext& context, HICON icon, PageHostEvents events,
                              PageHostOptions options) = 0;
  // Shown, restored from minimised and focused.
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void set_always_on_top(bool on) = 0;
  virtual void set_fullscreen(bool on) = 0;
  virtual void set_maximized(bool on) = 0;
  // Hands the reply text to the page's pending call `id`. Any thread; the
  // page gets it on the main thread. Dropped once the window is gone.
  virtual void reply(uint64_t id, std::string reply) = 0;
  // Destroys the window; `closed` follows.
  virtual void close() = 0;
};

// The page host of this build; nothing when it has none.
std::unique_ptr<PageHost> make_page_host();

}  // namespace trovik::shell
