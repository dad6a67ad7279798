#include "platform/autostart.h"

namespace trovik::platform {

// Windows starts the program from its Run value alone.
Result<void> set_autostart_entry(const std::optional<std::filesystem::path>&) { return {}; }

std::optional<std::filesystem::path> autostart_entry_path() { return std::nullopt; }

std::string autostart_entry_text(const std::filesystem::path&) { return {}; }

}  // namespace trovik::platform
