// The words the program's own texts use for the parts of the system that go
// by another name on Linux, or that Linux does not have. On Windows every
// text keeps Windows' names.
#pragma once

#include <string_view>

namespace trovik::platform {

struct SystemWords {
  std::string_view name;              // the system, as the page is told it
  std::string_view system;            // the system inside a sentence
  std::string_view opener;            // what opens a tool, starting a sentence
  std::string_view bin;               // where removed files go until emptied
  std::string_view start_at_sign_in;  // the start_login setting's title
  std::string_view a_notification;    // what an alert shows as, inside a sentence
  std::string_view full_path;         // an example of a full folder path
  std::string_view game_mode_tip;     // a sentence on the system's game mode, or none
  // Whole sentences of the answers that name the system.
  std::string_view removal_refused;  // a removal of a protected place refused
  // The same for an item that lies in such a place through another mount
  // too, "{}" standing for that other path.
  std::string_view removal_elsewhere;
  std::string_view system_app;      // ending an app the system needs refused
  std::string_view system_process;  // ending a process of the system refused
  std::string_view change_denied;   // the system refused a write for want of rights
};

inline constexpr SystemWords kWindowsWords{
    .name = "windows",
    .system = "Windows",
    .opener = "Windows",
    .bin = "Recycle Bin",
    .start_at_sign_in = "Start with Windows",
    .a_notification = "a Windows notification",
    .full_path = "C:\\Users\\you",
    .game_mode_tip = " Make sure Windows Game Mode is on.",
    .removal_refused =
        "Trovik doesn't remove Windows, Program Files or top-level user folders. "
        "Uninstall apps from the Apps list instead.",
    .removal_elsewhere =
        "It's also reached as {} through another mount, and Trovik doesn't remove Windows, "
        "Program Files or top-level user folders. Nothing was moved.",
    .system_app = "Windows needs this to run, so Trovik won't end it.",
    .system_process = "Trovik won't close Windows system processes.",
    .change_denied = "Windows didn't allow the change.",
};
inline constexpr SystemWords kLinuxWords{
    .name = "linux",
    .system = "your system",
    .opener = "Your desktop",
    .bin = "Trash",
    .start_at_sign_in = "Start when you sign in",
    .a_notification = "a desktop notification",
    .full_path = "/home/you",
    .game_mode_tip = "",
    .removal_refused =
        "Trovik doesn't remove system folders or top-level home folders. Remove "
        "apps with your package manager instead.",
    .removal_elsewhere =
        "It's also reached as {} through another mount, and Trovik doesn't remove system "
        "folders or top-level home folders. Nothing was moved.",
    .system_app = "Your system needs this to run, so Trovik won't end it.",
    .system_process = "Trovik won't close your system's own processes.",
    .change_denied = "Your system didn't allow the change.",
};

#ifdef _WIN32
inline constexpr const SystemWords& kSystemWords = kWindowsWords;
#else
inline constexpr const SystemWords& kSystemWords = kLinuxWords;
#endif

}  // namespace trovik::platform
