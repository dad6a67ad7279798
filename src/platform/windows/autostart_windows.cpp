#include "platform/autostart.h"

namespace trovik::platform {

// Windows starts the program from its Run value alone, and the startup
// script reads the sign-in items.
Result<void> set_autostart_entry(const std::optional<std::filesystem::path>&, bool) { return {}; }

std::optional<std::filesystem::path> autostart_entry_path() { return std::nullopt; }

std::string autostart_entry_text(const std::filesystem::path&) { return {}; }

std::optional<Json> autostart_items() { return std::nullopt; }

Result<void> switch_autostart_entry(std::string_view, bool) {
  return err("This system keeps no autostart entries.");
}

}  // namespace trovik::platform
