// Programs that start at sign-in where the system keeps them outside the
// registry. Linux desktops start the desktop entries of the autostart folders:
// the user's ($XDG_CONFIG_HOME/autostart) and the system's (each folder of
// $XDG_CONFIG_DIRS, /etc/xdg by default, with "autostart" added), the most
// important first; an entry of a name hides the entries of that name below
// it. Windows keeps its sign-in items in Run keys and Startup folders, which
// the startup script reads: there these do nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace trovik::platform {

// Where a system's sign-in items come from.
enum class StartupSource {
  script,     // the startup script (Windows)
  autostart,  // the desktop's autostart folders (Linux)
};

#ifdef _WIN32
inline constexpr StartupSource kStartupSource = StartupSource::script;
#else
inline constexpr StartupSource kStartupSource = StartupSource::autostart;
#endif

// The root and sub that an autostart item carries in place of a registry
// hive and key; its valueName is the entry's file name.
inline constexpr std::string_view kAutostartRoot = "XDG:";
inline constexpr std::string_view kAutostartSub = "autostart";

// With a program: writes the entry that starts it with --minimized; without:
// removes the entry (a missing one is fine). The user's autostart folder is
// written only when it is the user's own folder, not a link and not writable
// by others; the entry goes in under a temporary name and then replaces
// whatever had its name (a link too, never followed).
Result<void> set_autostart_entry(const std::optional<std::filesystem::path>& exe);

// The same write for the program as it is now, at start-up: an entry the user
// switched off (Hidden=true) stays switched off.
Result<void> refresh_autostart_entry(const std::filesystem::path& exe);

// The entry's file: "trovik.desktop" in the autostart folder of the user's
// configuration folder (XDG_CONFIG_HOME, else ~/.config). Nothing on Windows
// or without a home.
std::optional<std::filesystem::path> autostart_entry_path();

// The entry's text for the program: its path quoted for the Exec key, so
// any character of a path survives the desktop's reading of it.
std::string autostart_entry_text(const std::filesystem::path& exe);

// The sign-in items of the autostart folders, in file-name order, each in the
// startup script's record shape: {command (the Exec line), company (empty),
// enabled, exe (the program's file name), id (folder "|" file name), kind
// "folder", name, root kAutostartRoot, scope ("machine" when a system folder
// has an entry of that name, else "user"), sub kAutostartSub, valueName (the
// file name)}. An entry this desktop would not start even when switched on
// (another desktop's, a TryExec program that is missing, no Exec) is left
// out. Files are read up to a bound and never written. Nothing where the
// system has no autostart folders (Windows).
std::optional<Json> autostart_items();

// A file name an autostart entry may have: a plain name (no "/", NUL or line
// break, well-formed UTF-8) ending in ".desktop".
bool is_autostart_name(std::string_view name);

// How a switch treats the user's entry.
struct AutostartSwitch {
  // On: the user's entry loses its Hidden key instead of getting
  // Hidden=false, as it was before a switch off added the key.
  bool drop_hidden = false;
  // An undo: the user's entry must still be what a switch left there (a file
  // of its own, or none). A link, folder or pipe the user put in its place
  // since is refused and left alone.
  bool undo = false;
};

// Switches the entry of that file name off or on for this user alone, the
// desktop's way: never by editing a system folder's file. Off: the user's
// entry of that name gets Hidden=true, or a new user entry with Hidden=true
// hides the system's. On: a user entry that only hid a system entry is
// removed; any other user entry gets Hidden=false (and, where GNOME's own key
// switched it off, X-GNOME-Autostart-enabled=true); a system entry that is
// off in its own file gets a user copy that is on. A user file that is
// rewritten keeps its mode (without write access for others); a new one, or
// one that replaces a link, is the user's alone. Fails with a message the
// user can read. Windows: never (no autostart folders).
struct AutostartSwitched {
  bool added_hidden = false;  // off: the user's own entry had no Hidden key
};
Result<AutostartSwitched> switch_autostart_entry(std::string_view name, bool enable,
                                                 AutostartSwitch how = {});

}  // namespace trovik::platform
