// The user's home and configuration folders, which more than one Linux part
// reads.
#pragma once

#include <filesystem>
#include <optional>

namespace trovik::platform {

// $HOME when it names a full path, else the password database's home folder
// when that does; nothing else. A relative or empty HOME is never taken
// against the working folder: the cleanup removes files below it. The one
// home of every Linux part: the storage view, the cleanup, the export's
// Downloads, the data folder, the autostart entry and the XDG folders (the
// USERPROFILE of user_folder_var).
std::optional<std::filesystem::path> home_folder();

// $XDG_CONFIG_HOME when it names a full path, else ".config" in the home
// folder; nothing without a home folder.
std::optional<std::filesystem::path> config_home();

}  // namespace trovik::platform
