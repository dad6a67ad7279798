// Facts about the running process and the system under it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace trovik::platform {

uint32_t current_pid();

// Wine's version when the program runs under Wine (Windows build only).
std::optional<std::string> wine_version();

}  // namespace trovik::platform
