// Folders and path text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace trovik::platform {

namespace fs = std::filesystem;

// The folder that holds the program's data folder when LOCALAPPDATA is not
// usable: the temporary folder on Windows, the XDG data home on Linux
// ($XDG_DATA_HOME when it names a full path, else ".local/share" in the home
// folder; without a home, the user's own /run/user/<uid>).
fs::path fallback_data_parent();

// The user's download folder. Windows: the shell's Downloads folder (moved or
// redirected ones too); one inside the profile folder is taken inside the
// folder USERPROFILE names (nothing when that is unset); without an answer
// from the shell, "Downloads" inside the folder USERPROFILE names. Linux: the
// XDG download folder when user-dirs.dirs names one other than the home
// folder, else, without a user-dirs.dirs, the home folder's "Downloads" when
// it exists (the one home folder, whatever USERPROFILE says). Nothing is
// created.
std::optional<fs::path> downloads_dir();
// Where NVIDIA's driver puts nvidia-smi, for when it is not on PATH.
std::string nvidia_smi_fixed_path();

// The running program's executable, when the system tells it.
std::optional<fs::path> current_exe();

// A path as UTF-8 text (ill-formed names become U+FFFD) and back.
std::string path_to_utf8(const fs::path& p);
fs::path utf8_to_path(std::string_view text);

// Creates the folder and any missing parents; folders it creates are private
// to the user (0700 on Linux). Returns whether the folder exists afterwards.
bool create_private_dirs(const fs::path& dir);

// What became of a folder that must be the user's own.
enum class PrivateFolder {
  ready,       // the user's own folder, now private
  unmade,      // it could not be made or opened
  link,        // a link stands in its place: left alone
  foreign,     // another user's folder: left alone
  shared,      // the user's, but others may write into it: left alone
  not_folder,  // a file, pipe or the like stands in its place: left alone
};

// Creates the folder (missing parents as create_private_dirs does) or makes
// an existing one of the user's private (0700 on Linux). A link in its place
// or another user's folder is refused and left as it is.
PrivateFolder make_private_folder(const fs::path& dir);

// A folder inside the data folder, checked before anything is written into
// it: created private when missing (its parent must exist), else it must be
// the user's own, not a link, and not writable by others (`shared`: what
// others put in it while they could is not to be trusted). An own folder
// that others can only read is made private. Another user's folder is
// `foreign` even where this user may not open it, and anything that is no
// folder is `not_folder`.
PrivateFolder private_subfolder(const fs::path& dir);

}  // namespace trovik::platform
