// The main window with the page in it, as the Windows shell uses it. Its one
// implementation needs a web view (WebView2) that this build does not carry:
// make_page_host then gives nothing, and the program runs from the tray.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "shell/app_context.h"

namespace trovik {

// What the window tells the shell, on the main thread.
struct PageHostEvents {
  // The close button: returns whether the window goes.
  std::function<bool()> close_requested;
  // The window is gone (closed, or the page host failed).
  std::function<void()> closed;
  // The page posted a bridge call; its reply goes back through
  // PageHost::evaluate_reply with the same id.
  std::function<void(uint64_t id, std::string message)> call;
};

class PageHost {
 public:
  virtual ~PageHost() = default;
  // Makes the window as the context describes it, hidden, with the page of
  // the embedded table loading and the bridge script in it.
  virtual Result<void> create(const AppContext& context, HICON icon, PageHostEvents events) = 0;
  // Shown, restored from minimised and focused.
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void set_always_on_top(bool on) = 0;
  virtual void set_fullscreen(bool on) = 0;
  virtual void set_maximized(bool on) = 0;
  // Hands the reply text to the page's pending call `id`.
  virtual void evaluate_reply(uint64_t id, const std::string& reply) = 0;
  // Destroys the window; `closed` follows.
  virtual void close() = 0;
};

// The page host of this build; nothing when it has none.
std::unique_ptr<PageHost> make_page_host();

}  // namespace trovik
