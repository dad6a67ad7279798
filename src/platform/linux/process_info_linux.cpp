#include <unistd.h>

#include "platform/process_info.h"

namespace trovik::platform {

uint32_t current_pid() { return static_cast<uint32_t>(::getpid()); }

std::optional<std::string> wine_version() { return std::nullopt; }

}  // namespace trovik::platform
