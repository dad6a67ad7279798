// Folders and path text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace trovik::platform {

namespace fs = std::filesystem;

// The folder that holds the program's data folder when LOCALAPPDATA is not
// usable: the temporary folder on Windows, the XDG data home on Linux.
fs::path fallback_data_parent();

// The user's download folder: "Downloads" inside the folder USERPROFILE
// names when that is set; on Linux otherwise the XDG download folder when
// user-dirs.dirs names one other than the home folder. Nothing is created.
std::optional<fs::path> downloads_dir();

// The running program's executable, when the system tells it.
std::optional<fs::path> current_exe();

// A path as UTF-8 text (ill-formed names become U+FFFD) and back.
std::string path_to_utf8(const fs::path& p);
fs::path utf8_to_path(std::string_view text);

// Creates the folder and any missing parents; folders it creates are private
// to the user (0700 on Linux). Returns whether the folder exists afterwards.
bool create_private_dirs(const fs::path& dir);

}  // namespace trovik::platform
