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
};

inline constexpr SystemWords kWindowsWords{"windows",
                                           "Windows",
                                           "Windows",
                                           "Recycle Bin",
                                           "Start with Windows",
                                           "a Windows notification",
                                           "C:\\Users\\you",
                                           " Make sure Windows Game Mode is on."};
inline constexpr SystemWords kLinuxWords{"linux",
                                         "your system",
                                         "Your desktop",
                                         "Trash",
                                         "Start when you sign in",
                                         "a desktop notification",
                                         "/home/you",
                                         ""};

#ifdef _WIN32
inline constexpr const SystemWords& kSystemWords = kWindowsWords;
#else
inline constexpr const SystemWords& kSystemWords = kLinuxWords;
#endif

}  // namespace trovik::platform
