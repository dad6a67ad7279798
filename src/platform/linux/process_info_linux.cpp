/*
 * Answers process queries from the kernel or with fixed no-ops.
 */
#include <unistd.h>

#include <cstdlib>

#include "platform/process_info.h"

namespace trovik::platform {

uint32_t current_pid() { return static_cast<uint32_t>(::getpid()); }

std::optional<std::string> wine_version() { return std::nullopt; }

void quiet_error_boxes() {}

// Skips atexit handlers and static destructors, unlike std::exit.
void end_own_process(int code) { std::_Exit(code); }

}  // namespace trovik::platform
