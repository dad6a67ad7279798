// What the program asks of the desktop shell's application: the main window's
// state, showing it, desktop notifications, and ending the event loop. The
// shell implements it; trovik-call, the tests and the benchmarks run without a
// window. Every request may come from any thread.
#pragma once

#include <string>

namespace trovik::core {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Whether the window labelled "main" exists. Every window request below is
  // ignored when it does not.
  virtual bool has_main_window() = 0;
  virtual void set_always_on_top(bool on) = 0;
  virtual void set_fullscreen(bool on) = 0;
  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  // The theme setting ("light", "dark" or "system"), for what the window
  // draws itself (Windows' title bar); the page follows it on its own.
  virtual void set_theme(const std::string& /*theme*/) {}
  // Shows the main window, restores it from the tray or taskbar and focuses it.
  virtual void show_main_window() = 0;
  // Shows one desktop notification; a failure to show it is ignored.
  virtual void notify(const std::string& title, const std::string& body) = 0;
  // Ends the event loop with the code; the exit event runs first.
  virtual void exit(int code) = 0;
  // Ends the event loop like exit(0), then starts the program again in this
  // one's place. A shell that cannot start it again only ends it.
  virtual void restart() { exit(0); }
};

// An application without a window: there is no main window, so every window
// request and notification does nothing, and so does exit unless overridden.
class WindowlessApp : public AppHandle {
 public:
  bool has_main_window() override { return false; }
  void set_always_on_top(bool) override {}
  void set_fullscreen(bool) override {}
  void maximize() override {}
  void unmaximize() override {}
  void show_main_window() override {}
  void notify(const std::string&, const std::string&) override {}
  void exit(int) override {}
};

}  // namespace trovik::core
