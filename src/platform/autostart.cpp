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

}  // namespace trovik::platform
