// The user's configuration folder, which more than one Linux part reads.
#pragma once

#include <filesystem>
#include <optional>

namespace trovik::platform {

// $XDG_CONFIG_HOME when it names a full path, else ".config" in the home
// folder; nothing without a home folder.
std::optional<std::filesystem::path> config_home();

}  // namespace trovik::platform
