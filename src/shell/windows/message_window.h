// The shell's hidden windows: each hands its messages to a function object.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace trovik::shell {

// The answer to a message, or nothing for the system's default handling.
using MessageHandler = std::function<std::optional<LRESULT>(UINT message, WPARAM, LPARAM)>;

// Registers the class (once per name) and makes a window of it that is never
// shown: message-only, or a hidden top-level window, which also gets the
// messages sent to every top-level window (the end of a session, a taskbar
// that started). The handler must outlive the window. Null on failure, with
// the system's error code left for GetLastError.
HWND create_message_window(const std::wstring& class_name, const std::wstring& title,
                           bool message_only, MessageHandler* handler);

// Lets the message reach the window from processes of a lower integrity
// level: a program started as administrator otherwise never gets it from
// the user's other programs or from Explorer (user interface privilege
// isolation). Whether the system allowed it.
bool allow_from_lower_integrity(HWND window, UINT message);

// ChangeWindowMessageFilterEx, or a test's recorder in its place (null puts
// the system's back).
using MessageFilterCall = BOOL(WINAPI*)(HWND, UINT, DWORD, PCHANGEFILTERSTRUCT);
void set_message_filter_call(MessageFilterCall call);

// Closures that a window's message loop runs, posted from any thread: each
// post sends the window `message`, whose handler calls run(). What is posted
// before the window is set waits for it; once the window is cleared, what
// waits and what comes is dropped.
class PostedTasks {
 public:
  explicit PostedTasks(UINT message) : message_(message) {}
  PostedTasks(const PostedTasks&) = delete;
  PostedTasks& operator=(const PostedTasks&) = delete;
  // The window that runs them; null drops what waits and what comes.
  void set_window(HWND window);
  void post(std::function<void()> fn);
  // Runs what waits, also what is posted meanwhile.
  void run();

 private:
  const UINT message_;
  std::mutex mutex_;
  HWND window_ = nullptr;
  bool closed_ = false;
  std::deque<std::function<void()>> queue_;
};

}  // namespace trovik::shell
