// System error codes as text: "<the system's message> (os error N)".
#pragma once

#include <string>

namespace trovik::platform {

// The code of the calling thread's last failed system call
// (errno on Linux, GetLastError on Windows).
int last_os_error();

// The system's message for the code, trailing line breaks removed.
std::string os_message(int code);

// "<message> (os error N)".
std::string os_error_text(int code);

}  // namespace trovik::platform
