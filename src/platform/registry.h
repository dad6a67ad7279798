// The registry: Windows' own on Windows; on Linux a file-backed stand-in that
// answers with the same error codes. Texts are UTF-8; results are Windows
// error codes (0 = success).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace trovik::platform {

enum class RegRoot : uint8_t { CurrentUser = 0, LocalMachine = 1 };

inline constexpr uint32_t kRegNotFound = 2;      // ERROR_FILE_NOT_FOUND
inline constexpr uint32_t kRegAccessDenied = 5;  // ERROR_ACCESS_DENIED
inline constexpr uint32_t kRegMoreData = 234;    // ERROR_MORE_DATA
inline constexpr uint32_t kRegWrongType = 1630;  // ERROR_UNSUPPORTED_TYPE

// A REG_SZ value of the current user read into a buffer of `capacity` UTF-16
// units: the units before the terminating zero (the returned size halved,
// minus one), or the error code (a value of another type, or one that does
// not fit with its terminating zero, is an error).
uint32_t reg_get_sz(std::string_view key, std::string_view name, size_t capacity,
                    std::u16string& units);

// Opens the key for setting values, creating it and any missing parent, sets
// the value and closes the key.
uint32_t reg_set(RegRoot root, std::string_view key, std::string_view name, uint32_t type,
                 std::span<const uint8_t> data);

// Deletes one value of a key.
uint32_t reg_delete_value(RegRoot root, std::string_view key, std::string_view name);

// What a failed call of the root's registry says to the user. Windows: the
// system's message for the code with the code ("<message> (os error N)",
// blanks and line breaks at the end of the message removed). The stand-in on
// Linux: a sentence of its own that names its file, with no Windows code.
std::string reg_failure_text(RegRoot root, uint32_t code);

// For tests: a value's type and bytes, and removing a key with everything below it.
uint32_t reg_get_raw(RegRoot root, std::string_view key, std::string_view name, uint32_t& type,
                     std::vector<uint8_t>& data);
uint32_t reg_delete_tree(RegRoot root, std::string_view key);

// Whether two key paths or value names name one key or value: the registry
// tells them apart without case (the stand-in on Linux as ASCII does).
bool same_registry_name(std::string_view a, std::string_view b);

}  // namespace trovik::platform
