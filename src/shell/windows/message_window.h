// The shell's hidden windows: each hands its messages to a function object.
#pragma once

#include <windows.h>

#include <functional>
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

}  // namespace trovik::shell
