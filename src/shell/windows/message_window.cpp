#include "shell/windows/message_window.h"

#include <atomic>
#include <utility>

namespace trovik::shell {
namespace {

std::atomic<MessageFilterCall> filter_call{nullptr};

LRESULT CALLBACK message_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* handler = reinterpret_cast<MessageHandler*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (handler && *handler) {
    if (auto answer = (*handler)(message, wparam, lparam)) return *answer;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

HWND create_message_window(const std::wstring& class_name, const std::wstring& title,
                           bool message_only, MessageHandler* handler) {
  HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = message_window_proc;
  window_class.hInstance = module;
  window_class.lpszClassName = class_name.c_str();
  if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return nullptr;
  }
  // Zero size at 0,0; no taskbar button, no focus, clicks pass through.
  DWORD ex_style = WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE | WS_EX_TRANSPARENT;
  return CreateWindowExW(ex_style, class_name.c_str(), title.c_str(), WS_POPUP, 0, 0, 0, 0,
                         message_only ? HWND_MESSAGE : nullptr, nullptr, module, handler);
}

bool allow_from_lower_integrity(HWND window, UINT message) {
  MessageFilterCall call = filter_call.load();
  if (!call) call = ChangeWindowMessageFilterEx;
  return call(window, message, MSGFLT_ALLOW, nullptr) != 0;
}

void set_message_filter_call(MessageFilterCall call) { filter_call = call; }

void PostedTasks::set_window(HWND window) {
  std::deque<std::function<void()>> dropped;
  bool waiting = false;
  {
    std::lock_guard lock(mutex_);
    window_ = window;
    if (!window) {
      closed_ = true;
      dropped.swap(queue_);
    }
    waiting = !queue_.empty();
  }
  if (waiting) PostMessageW(window, message_, 0, 0);
}

void PostedTasks::post(std::function<void()> fn) {
  HWND window = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    window = window_;
    queue_.push_back(std::move(fn));
  }
  if (window) PostMessageW(window, message_, 0, 0);
}

void PostedTasks::run() {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
  }
}

}  // namespace trovik::shell
