// Facts about the running process and the system under it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace trovik::platform {

uint32_t current_pid();

// Wine's version when the program runs under Wine (Windows build only).
std::optional<std::string> wine_version();

// Windows: no system error box for this process (a drive without media, a
// file that will not open): the call fails and the program says so itself.
// Set first at start-up; children inherit it. Linux has no such box.
void quiet_error_boxes();

// Ends this process at once with the code, running nothing of its own or of
// the system's libraries on the way. Windows: TerminateProcess on itself, as
// ExitProcess would run the libraries' detach code while other threads may
// hold their locks. Linux: _Exit.
[[noreturn]] void end_own_process(int code);

}  // namespace trovik::platform
