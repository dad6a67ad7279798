// The Linux side of replace_file with a chosen file mode.
#pragma once

#include <filesystem>
#include <string_view>

namespace trovik::platform {

// replace_file, the new file getting `mode` (0600 for replace_file itself).
int replace_file_mode(const std::filesystem::path& target, const std::filesystem::path& temp,
                      std::string_view bytes, unsigned mode);

}  // namespace trovik::platform
