#include "shell/windows/instance_windows.h"

#include <sddl.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/windows/handle.h"
#include "platform/windows/wide.h"

namespace trovik::shell::instance {
namespace {

// The TOKEN_USER of a process; empty when it cannot be read.
std::vector<BYTE> token_user(HANDLE process) {
  HANDLE opened = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &opened)) return {};
  platform::win::UniqueHandle token(opened);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<BYTE> user(size);
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, user.data(), size, &size)) {
    user.clear();
  }
  return user;
}

PSID sid_of(std::vector<BYTE>& user) {
  return reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
}

std::wstring my_sid_text() {
  std::vector<BYTE> user = token_user(GetCurrentProcess());
  if (user.empty()) return L"";
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid_of(user), &text)) return L"";
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

bool runs_as_me(DWORD pid) {
  platform::win::UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return false;
  std::vector<BYTE> theirs = token_user(process.get());
  process.reset();
  std::vector<BYTE> mine = token_user(GetCurrentProcess());
  return !theirs.empty() && !mine.empty() && EqualSid(sid_of(theirs), sid_of(mine));
}

// The hand-over window of this user's first instance. Windows of another
// user on the same desktop carry the same names and are passed over.
HWND find_handover_window(const Names& names, DWORD& pid) {
  HWND window = nullptr;
  while ((window = FindWindowExW(HWND_MESSAGE, window, names.window_class.c_str(),
                                 names.window_title.c_str()))) {
    pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid != GetCurrentProcessId() && runs_as_me(pid)) return window;
  }
  return nullptr;
}

std::optional<LRESULT> on_handover_message(const HandoverHandlers& handlers, UINT message,
                                           LPARAM lparam) {
  if (message == WM_CLOSE) {
    if (handlers.on_close) handlers.on_close();
    return 0;
  }
  if (message != WM_COPYDATA) return std::nullopt;
  const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
  if (!data || data->dwData != kHandoverKind) return FALSE;
  size_t size = std::min<size_t>(data->cbData, kMaxHandoverBytes);
  std::string_view text(size && data->lpData ? static_cast<const char*>(data->lpData) : "", size);
  if (handlers.on_handover) handlers.on_handover(decode_handover(text));
  return TRUE;
}

}  // namespace

Names instance_names(std::string_view identifier) {
  std::wstring id = platform::win::to_wide(identifier);
  return {.mutex = L"Local\\" + id + L"-sim-" + my_sid_text(),
          .window_class = id + L"-sic",
          .window_title = id + L"-siw"};
}

Role role_without_window(DWORD mutex_error, DWORD wait) {
  if (mutex_error == ERROR_ACCESS_DENIED) return Role::elevated_elsewhere;
  // An instance that ended (or died) leaves a mutex that a later start's
  // handle may keep: when it is free, this start is the first after all.
  if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) return Role::first;
  return Role::alone;
}

Role role_after_send(bool sent, DWORD error) {
  if (!sent && error == ERROR_ACCESS_DENIED) return Role::elevated_elsewhere;
  return Role::handed_over;
}

Claim claim(const Names& names, std::string_view message) {
  Claim c;
  c.mutex = CreateMutexW(nullptr, TRUE, names.mutex.c_str());
  DWORD mutex_error = GetLastError();
  // A mutex of that name that this user may not open counts as taken too.
  bool taken = !c.mutex || mutex_error == ERROR_ALREADY_EXISTS;
  if (!taken) {
    c.role = Role::first;
    return c;
  }
  DWORD pid = 0;
  HWND window = find_handover_window(names, pid);
  // Started at the same moment, the holder may not have made its window yet.
  const ULONGLONG give_up = GetTickCount64() + kWindowLookMs;
  while (!window) {
    DWORD wait = WAIT_FAILED;
    if (c.mutex) {
      wait = WaitForSingleObject(c.mutex, kWindowLookEveryMs);
    } else {
      Sleep(kWindowLookEveryMs);
    }
    c.role = role_without_window(c.mutex ? 0 : mutex_error, wait);
    if (c.role != Role::alone) return c;
    window = find_handover_window(names, pid);
    if (!window && GetTickCount64() >= give_up) return c;
  }
  AllowSetForegroundWindow(pid);
  COPYDATASTRUCT data{kHandoverKind, static_cast<DWORD>(message.size()),
                      const_cast<char*>(message.data())};
  DWORD_PTR answer = 0;
  SetLastError(0);
  bool sent = SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                                  SMTO_ABORTIFHUNG, kHandoverWaitMs, &answer) != 0;
  c.role = role_after_send(sent, GetLastError());
  return c;
}

HWND create_handover_window(const Names& names, HandoverHandlers handlers) {
  // Kept as long as the process, which outlives the window.
  auto* handler =
      new MessageHandler([handlers = std::move(handlers)](UINT message, WPARAM, LPARAM lparam) {
        return on_handover_message(handlers, message, lparam);
      });
  HWND window = create_message_window(names.window_class, names.window_title, true, handler);
  if (!window) {
    delete handler;
    return nullptr;
  }
  // A later start of this user without administrator rights must reach an
  // instance that has them.
  allow_from_lower_integrity(window, WM_COPYDATA);
  return window;
}

}  // namespace trovik::shell::instance
