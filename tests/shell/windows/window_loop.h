// The window's loop as the shell tests drive it: the thread's messages run
// until a condition holds, and a message window that runs the tasks posted
// to it, as the shell's window does.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "shell/windows/message_window.h"

namespace trovik::shell {

// Runs the thread's messages until `done` or the deadline: minutes, as a
// wait that ends once its condition holds costs nothing when long (a busy
// machine is slow), while a short one fails a sound test. The messages
// waiting are run before `done` is first asked.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::minutes(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

struct WindowLoop {
  static constexpr UINT kRun = WM_APP + 7;
  PostedTasks tasks{kRun};
  MessageHandler handler = [this](UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (message != kRun) return std::nullopt;
    tasks.run();
    return 0;
  };
  HWND window;

  explicit WindowLoop(const wchar_t* class_name = L"Trovik.TestLoop")
      : window(create_message_window(class_name, std::wstring(), true, &handler)) {
    tasks.set_window(window);
  }
  ~WindowLoop() {
    tasks.set_window(nullptr);
    DestroyWindow(window);
  }
  WindowLoop(const WindowLoop&) = delete;
  WindowLoop& operator=(const WindowLoop&) = delete;

  // Hands a task to the loop, as the shell's page slot posts its replies.
  std::function<void(std::function<void()>)> post() {
    return [this](std::function<void()> fn) { tasks.post(std::move(fn)); };
  }
};

}  // namespace trovik::shell
