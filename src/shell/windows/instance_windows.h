// Single instance for one user in one session: a named mutex that the first
// start takes, and a message-only window of that start that later starts
// find by class and title and hand their working folder and arguments to
// (WM_COPYDATA). A later start then ends.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>

#include "shell/handover.h"
#include "shell/windows/message_window.h"

namespace trovik::shell::instance {

// The data kind of a hand-over message, and how long a later start waits for
// the first to take it.
inline constexpr ULONG_PTR kHandoverKind = 1542;
inline constexpr UINT kHandoverWaitMs = 10000;
// How long a start that finds the mutex taken looks for the holder's
// hand-over window, which a start running at the same moment makes only
// after taking the mutex, and how often.
inline constexpr DWORD kWindowLookMs = 5000;
inline constexpr DWORD kWindowLookEveryMs = 50;

struct Names {
  std::wstring mutex;  // in the session's namespace, with the user's id in it
  std::wstring window_class;
  std::wstring window_title;
};

// The names for the application identifier. The user's security id keeps
// the instances of two users in one session (Run as) apart.
Names instance_names(std::string_view identifier);

enum class Role {
  first,        // owns the mutex: makes the hand-over window
  handed_over,  // another instance of this user took the hand-over: end with code 0
  alone,        // another instance owns the mutex but has no window to hand over to
  // Another instance runs as administrator and this start cannot reach it:
  // say so and end with code 0 (two instances would both write the state).
  elevated_elsewhere,
};

struct Claim {
  Role role = Role::alone;
  HANDLE mutex = nullptr;  // held until the process ends
};

// Takes the mutex, or hands the message (the encoded hand-over) to the
// window of the instance that holds it. A holder without a window yet is
// waited for (kWindowLookMs): its window may come, or it may end and leave
// the mutex to this start; only then does this start run alone.
Claim claim(const Names& names, std::string_view message);

// The role when no hand-over window was found, from CreateMutexW's error
// code and a zero-time wait on the handle it gave (WAIT_FAILED without one).
// The mutex carries this user's id, so being denied it means an instance of
// this user that runs as administrator made it.
Role role_without_window(DWORD mutex_error, DWORD wait);

// The role after the hand-over was sent: `sent` is SendMessageTimeoutW's
// result and `error` the error code it left. A message that the receiver's
// integrity level blocks fails with ERROR_ACCESS_DENIED; a busy or slow
// receiver is still there and gets it.
Role role_after_send(bool sent, DWORD error);

// What the hand-over window passes on.
struct HandoverHandlers {
  std::function<void(const Handover&)> on_handover;
  // WM_CLOSE sent to the window: the program is asked to end.
  std::function<void()> on_close;
};

// The first start's hand-over window; null when it cannot be made (later
// starts then run on their own).
HWND create_handover_window(const Names& names, HandoverHandlers handlers);

}  // namespace trovik::shell::instance
