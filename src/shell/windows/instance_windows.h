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

namespace trovik::instance {

// The data kind of a hand-over message, and how long a later start waits for
// the first to take it.
inline constexpr ULONG_PTR kHandoverKind = 1542;
inline constexpr UINT kHandoverWaitMs = 10000;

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
};

struct Claim {
  Role role = Role::alone;
  HANDLE mutex = nullptr;  // held until the process ends
};

// Takes the mutex, or hands the message (the encoded hand-over) to the
// window of the instance that holds it.
Claim claim(const Names& names, std::string_view message);

// What the hand-over window passes on.
struct HandoverHandlers {
  std::function<void(const Handover&)> on_handover;
  // WM_CLOSE sent to the window: the program is asked to end.
  std::function<void()> on_close;
};

// The first start's hand-over window; null when it cannot be made (later
// starts then run on their own).
HWND create_handover_window(const Names& names, HandoverHandlers handlers);

}  // namespace trovik::instance
