// The program's own registry access: string values of the current user, any
// value under either root, the program's own value, and the Run entry that
// starts it with Windows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/registry.h"

namespace trovik::store {

using platform::RegRoot;

// The program's display name: its Run value and its StartupApproved value.
inline constexpr std::string_view kAppValueName = "Trovik";
inline constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kStartupApprovedRunKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegBinary = 3;

// A registry change: nothing on success; else the failure, with the code
// `needs_admin` when Windows refused access (and no text: every caller says
// that in its own words) or the registry's text for the failure.
using RegStatus = Result<void>;

// Code 5 is `needs_admin`; any other (non-zero) code fails with the root's
// text for it (platform::reg_failure_text). Both keep the code as os_code.
Error reg_error_from_code(uint32_t code, RegRoot root = RegRoot::CurrentUser);

// `NeedsAdmin`, or `Other("<text>")` with quotes and backslashes escaped.
std::string reg_debug_text(const Error& failure);

// A REG_SZ value of the current user of at most 1023 characters; nothing on
// any failure. Unpaired surrogates become U+FFFD.
std::optional<std::string> reg_get_string(std::string_view key, std::string_view name);

// The same without the length limit (values of several thousand characters
// exist, and a cut one would lose its end when written back).
std::optional<std::string> reg_get_long_string(std::string_view key, std::string_view name);

// Writes a REG_SZ value of the current user (UTF-16 with its terminating zero).
[[nodiscard]] RegStatus reg_set_string(std::string_view key, std::string_view name,
                                       std::string_view text);

// Creates the key (and missing parents) and sets a value of any type.
[[nodiscard]] RegStatus reg_set_value(RegRoot root, std::string_view key, std::string_view name,
                                      uint32_t type, std::span<const uint8_t> data);

// Deletes the program's own value from a key of the current user; a missing
// key or value is success.
[[nodiscard]] RegStatus delete_app_value(std::string_view key);

// With a path: writes the Run value `"<path>" --minimized` and, when asked,
// clears the StartupApproved value (its failure ignored). Without: deletes
// the Run value. Where the desktop's autostart entry follows it (Linux), an
// entry the user switched off stays off unless the clearing is asked for.
[[nodiscard]] RegStatus set_start_login(const std::optional<std::string>& exe_path,
                                        bool clear_approved);

}  // namespace trovik::store
