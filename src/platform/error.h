// System error codes as text: "<the system's message> (os error N)".
#pragma once

#include <string>

#include "base/result.h"

namespace trovik::platform {

// The code of the calling thread's last failed system call
// (errno on Linux, GetLastError on Windows).
int last_os_error();

// The system's message for the code, trailing line breaks removed.
std::string os_message(int code);

// "<message> (os error N)".
std::string os_error_text(int code);

// A system call's outcome: nothing for 0, else the failure with that text;
// a name that was taken has the code `exists`.
Result<void> os_result(int code);

}  // namespace trovik::platform
