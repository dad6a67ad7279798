// System error codes as text: "<the system's message> (os error N)".
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"

namespace trovik::platform {

// The code of the calling thread's last failed system call
// (errno on Linux, GetLastError on Windows).
int last_os_error();

// The system's message for the code, trailing line breaks removed.
std::string os_message(int code);

// "<message> (os error N)".
inline std::string with_os_code(const std::string& message, int64_t code) {
  return message + " (os error " + std::to_string(code) + ")";
}

// The system's message for the code with the code: "<message> (os error N)".
inline std::string os_error_text(int code) { return with_os_code(os_message(code), code); }

// The system's message for the code as the end of a sentence of one's own
// ("... because no space left on device."): its first letter in lower case,
// without the code or a full stop of its own.
inline std::string os_reason(int code) {
  std::string text = os_message(code);
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

// A system call's outcome: nothing for 0, else the failure with that text;
// a name that was taken has the code `exists`.
Result<void> os_result(int code);

}  // namespace trovik::platform
