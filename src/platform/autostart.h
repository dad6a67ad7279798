// Starting the program at sign-in where the system keeps that outside the
// registry's Run value. Linux desktops read a desktop-standard autostart
// entry; Windows has the Run value alone, so there these do nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace trovik::platform {

// With a program: writes the entry that starts it with --minimized; without:
// removes the entry (a missing one is fine).
Result<void> set_autostart_entry(const std::optional<std::filesystem::path>& exe);

// The entry's file: "trovik.desktop" in the autostart folder of the user's
// configuration folder (XDG_CONFIG_HOME, else ~/.config). Nothing on Windows
// or without a home.
std::optional<std::filesystem::path> autostart_entry_path();

// The entry's text for the program: its path quoted for the Exec key, so
// any character of a path survives the desktop's reading of it.
std::string autostart_entry_text(const std::filesystem::path& exe);

}  // namespace trovik::platform
