#include "shell/windows/tray_windows.h"

#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <string>

#include "platform/windows/wide.h"

namespace trovik::shell {
namespace {

constexpr UINT kIconId = 1;
// The owner window's timer for offering a refused icon again.
constexpr UINT_PTR kRetryTimer = 0x7472;
// Menu item ids: 1 + the item's place in kTrayMenu.
constexpr UINT kFirstItemId = 1;

using Kind = TrayEvent::Kind;

struct IconMessage {
  UINT message;
  TrayEvent event;
};

constexpr IconMessage kIconMessages[] = {
    {WM_LBUTTONDOWN, {Kind::click, MouseButton::left, ButtonState::down}},
    {WM_LBUTTONUP, {Kind::click, MouseButton::left, ButtonState::up}},
    {WM_LBUTTONDBLCLK, {Kind::double_click, MouseButton::left, ButtonState::down}},
    {WM_RBUTTONDOWN, {Kind::click, MouseButton::right, ButtonState::down}},
    {WM_RBUTTONUP, {Kind::click, MouseButton::right, ButtonState::up}},
    {WM_RBUTTONDBLCLK, {Kind::double_click, MouseButton::right, ButtonState::down}},
    {WM_MBUTTONDOWN, {Kind::click, MouseButton::middle, ButtonState::down}},
    {WM_MBUTTONUP, {Kind::click, MouseButton::middle, ButtonState::up}},
    {WM_MBUTTONDBLCLK, {Kind::double_click, MouseButton::middle, ButtonState::down}},
    {WM_MOUSEMOVE, {Kind::move}},
    {NIN_POPUPOPEN, {Kind::enter}},
    {NIN_POPUPCLOSE, {Kind::leave}},
    // Enter or space on the icon, the keyboard's click.
    {NIN_KEYSELECT, {Kind::click, MouseButton::left, ButtonState::up}},
};

// The UTF-16 text cut to fit the field with its NUL, never inside a pair.
template <size_t N>
void copy_text(wchar_t (&field)[N], std::string_view utf8) {
  std::wstring text = platform::win::to_wide(utf8);
  size_t n = std::min(text.size(), N - 1);
  if (n > 0 && n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
  std::copy_n(text.begin(), n, field);
  field[n] = L'\0';
}

}  // namespace

std::optional<TrayEvent> tray_event_of(UINT message) {
  for (const IconMessage& m : kIconMessages) {
    if (m.message == message) return m.event;
  }
  return std::nullopt;
}

Result<void> Tray::create(HWND owner, UINT callback_message, HICON icon, TrayCallbacks callbacks) {
  owner_ = owner;
  callback_message_ = callback_message;
  icon_ = icon;
  callbacks_ = std::move(callbacks);
  menu_ = CreatePopupMenu();
  if (!menu_) return err("failed to create the tray menu");
  UINT id = kFirstItemId;
  for (const TrayMenuItem& item : kTrayMenu) {
    std::wstring text = platform::win::to_wide(item.text);
    if (!AppendMenuW(menu_, MF_STRING, id++, text.c_str())) {
      return err("failed to create the tray menu");
    }
  }
  attempts_left_ = retry_.attempts;
  add();
  return {};
}

NOTIFYICONDATAW Tray::data() const {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = owner_;
  data.uID = kIconId;
  return data;
}

// A busy taskbar may refuse an add that it carries out later: the icon is
// first looked for with a modify, so that it is never added twice.
void Tray::add() {
  NOTIFYICONDATAW icon = data();
  icon.uFlags = NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP | (icon_ ? NIF_ICON : 0);
  icon.uCallbackMessage = callback_message_;
  icon.hIcon = icon_;
  copy_text(icon.szTip, kTrayTooltip);
  added_ = notify_icon_(NIM_MODIFY, &icon) || notify_icon_(NIM_ADD, &icon);
  if (!added_) {
    if (attempts_left_ > 0 &&
        SetTimer(owner_, kRetryTimer, static_cast<UINT>(retry_.every.count()), nullptr)) {
      --attempts_left_;
      timer_set_ = true;
    }
    return;
  }
  stop_retrying();
  icon.uVersion = NOTIFYICON_VERSION_4;
  version4_ = notify_icon_(NIM_SETVERSION, &icon);
}

void Tray::stop_retrying() {
  if (timer_set_) KillTimer(owner_, kRetryTimer);
  timer_set_ = false;
}

void Tray::add_again() {
  if (!menu_) return;  // not made yet: create adds it
  if (added_) {
    NOTIFYICONDATAW icon = data();
    notify_icon_(NIM_DELETE, &icon);
    added_ = false;
  }
  stop_retrying();
  attempts_left_ = retry_.attempts;
  add();
}

bool Tray::on_timer(WPARAM timer_id) {
  if (timer_id != kRetryTimer) return false;
  stop_retrying();
  if (!added_ && menu_) add();
  return true;
}

void Tray::on_callback(WPARAM wparam, LPARAM lparam) {
  // Version 4 puts the event in the low word and the anchor in wparam; the
  // older form has the event alone, so the low word serves both.
  UINT message = LOWORD(lparam);
  if (version4_ ? message == WM_CONTEXTMENU : message == WM_RBUTTONUP) {
    POINT at{};
    if (version4_) {
      at = {GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)};
    } else {
      GetCursorPos(&at);
    }
    show_menu(at);
  }
  if (auto event = tray_event_of(message); event && callbacks_.on_icon) callbacks_.on_icon(*event);
}

void Tray::show_menu(POINT at) {
  // The menu closes when the user clicks elsewhere only while the owner is
  // the foreground window; the empty message after it lets it close at once.
  SetForegroundWindow(owner_);
  UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
  TrackPopupMenuEx(menu_, align | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, at.x, at.y, owner_, nullptr);
  PostMessageW(owner_, WM_NULL, 0, 0);
}

bool Tray::on_command(WPARAM wparam) {
  UINT id = LOWORD(wparam);
  if (id < kFirstItemId || id >= kFirstItemId + kTrayMenu.size()) return false;
  if (callbacks_.on_menu) callbacks_.on_menu(kTrayMenu[id - kFirstItemId].id);
  return true;
}

void Tray::notify(std::string_view title, std::string_view body) {
  if (!added_) return;
  NOTIFYICONDATAW notice = data();
  notice.uFlags = NIF_INFO;
  notice.dwInfoFlags = NIIF_NONE;
  copy_text(notice.szInfoTitle, title);
  copy_text(notice.szInfo, body);
  notify_icon_(NIM_MODIFY, &notice);
}

void Tray::remove() {
  stop_retrying();
  attempts_left_ = 0;
  if (!added_) return;
  NOTIFYICONDATAW icon = data();
  notify_icon_(NIM_DELETE, &icon);
  added_ = false;
}

}  // namespace trovik::shell
