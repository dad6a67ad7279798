#include "platform/autostart.h"

namespace trovik::platform {

bool is_autostart_name(std::string_view name) {
  constexpr std::string_view kSuffix = ".desktop";
  // A longer name than a file system holds can name no entry.
  if (name.size() <= kSuffix.size() || name.size() > 255 || !name.ends_with(kSuffix)) {
    return false;
  }
  if (name.find_first_of(std::string_view("/\n\r\0", 4)) != std::string_view::npos) return false;
  return is_valid_utf8(name);
}

#ifdef _WIN32
// Windows keeps its sign-in items where the startup script reads them, and
// starts the program from its Run value alone.
Result<void> refresh_autostart_entry(const std::filesystem::path&) { return {}; }

std::optional<Json> autostart_items() { return std::nullopt; }

Result<AutostartSwitched> switch_autostart_entry(std::string_view, bool, AutostartSwitch) {
  return err("This system keeps no autostart entries.");
}
#endif

}  // namespace trovik::platform
