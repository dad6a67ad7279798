/*
 * Reads, writes and deletes registry values and keeps the entry that starts the program at login.
 * Text is UTF-8 on the callers' side and UTF-16 in the registry, so strings are converted on the
 * way in and out. Reads answer nothing on failure, while changes turn the system's code into a
 * RegStatus that says why. set_start_login builds on these: it changes the Run value first, then
 * the desktop's autostart entry, and touches the StartupApproved value last.
 */
#include "store/app_registry.h"

#include <vector>

#include "base/json.h"
#include "base/utf8.h"
#include "platform/autostart.h"
#include "platform/error.h"
#include "platform/paths.h"

namespace trovik::store {
namespace {

// RegGetValueW's buffer: 1023 characters and the terminating zero.
constexpr size_t kStringUnits = 1024;
// A registry value holds at most 1 MB in practice; beyond that it is not a setting.
constexpr size_t kLongStringUnits = 1 << 20;

// Invalid UTF-8 is replaced first, so the decoding loop meets only whole sequences. Example:
// U+1F600 less 0x10000 is 0xF600, which splits into 0xD83D and 0xDE00 and is stored as 3D D8 00
// DE.
std::vector<uint8_t> reg_sz_bytes(std::string_view text) {
  std::string valid = lossy_utf8(text);
  std::vector<uint8_t> out;
  // Enough for any text: a UTF-8 sequence never has fewer bytes than it needs UTF-16 units, and
  // two more bytes hold the final zero.
  out.reserve(valid.size() * 2 + 2);
  auto unit = [&out](uint32_t u) {
    // Low byte first, the order in which Windows keeps UTF-16.
    out.push_back(static_cast<uint8_t>(u & 0xFF));
    out.push_back(static_cast<uint8_t>(u >> 8));
  };
  for (size_t i = 0; i < valid.size();) {
    size_t len = utf8_sequence_length(valid, i);
    char32_t cp = utf8_decode(valid, i, len);
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  unit(0);
  return out;
}

std::string from_utf16(std::u16string_view units) {
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // The `++i` uses up the second half of the pair, so the loop doesn't read it again as a lone
      // surrogate. 0xD83D and 0xDE00 give back 0x1F600.
      u = 0x10000 + ((u - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      u = 0xFFFD;
    }
    utf8_append(out, u);
  }
  return out;
}

RegStatus status_of(uint32_t code, RegRoot root = RegRoot::CurrentUser) {
  if (code == 0) return {};
  return reg_error_from_code(code, root);
}

}  // namespace

// A message a"b comes out as Other("a\"b"). Refused access is told by its code, as that error
// carries no text.
std::string reg_debug_text(const Error& failure) {
  if (failure.code == ErrorCode::needs_admin) return "NeedsAdmin";
  std::string out = "Other(\"";
  for (char c : failure.message) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\")";
}

Error reg_error_from_code(uint32_t code, RegRoot root) {
  const int os_code = static_cast<int>(code);
  if (code == platform::kRegAccessDenied) return Error{{}, ErrorCode::needs_admin, os_code};
  return Error{platform::reg_failure_text(root, code), ErrorCode::failed, os_code};
}

std::optional<std::string> reg_get_string(std::string_view key, std::string_view name) {
  std::u16string units;
  // A value too long for the buffer fails like a missing one, so a cut text is never returned.
  if (platform::reg_get_sz(key, name, kStringUnits, units) != 0) return std::nullopt;
  return from_utf16(units);
}

std::optional<std::string> reg_get_long_string(std::string_view key, std::string_view name) {
  std::u16string units;
  // Doubles from 1024 units up to and including 1048576, at most 11 reads. Only "more data" leads
  // to another try; any other failure ends the search at once.
  for (size_t capacity = kStringUnits; capacity <= kLongStringUnits; capacity *= 2) {
    uint32_t code = platform::reg_get_sz(key, name, capacity, units);
    if (code == 0) return from_utf16(units);
    if (code != platform::kRegMoreData) return std::nullopt;
  }
  return std::nullopt;
}

RegStatus reg_set_string(std::string_view key, std::string_view name, std::string_view text) {
  return reg_set_value(RegRoot::CurrentUser, key, name, kRegSz, reg_sz_bytes(text));
}

RegStatus reg_set_value(RegRoot root, std::string_view key, std::string_view name, uint32_t type,
                        std::span<const uint8_t> data) {
  return status_of(platform::reg_set(root, key, name, type, data), root);
}

RegStatus delete_app_value(std::string_view key) {
  uint32_t code = platform::reg_delete_value(RegRoot::CurrentUser, key, kAppValueName);
  // A value that is already gone is what the caller wanted, so deleting twice succeeds both times.
  return code == platform::kRegNotFound ? RegStatus() : status_of(code);
}

namespace {

// The desktop's autostart entry follows the Run value where the system has
// one (Linux); its failure is the change's failure. Like the StartupApproved
// value, an entry the user switched off stays off unless the change clears it.
RegStatus set_autostart(const std::optional<std::string>& exe_path, bool clear_off) {
  // Without a path the entry is removed, whatever `clear_off` says.
  if (!exe_path) return platform::set_autostart_entry(std::nullopt);
  std::filesystem::path exe = platform::utf8_to_path(*exe_path);
  if (clear_off) return platform::set_autostart_entry(exe);
  return platform::refresh_autostart_entry(exe);
}

}  // namespace

RegStatus set_start_login(const std::optional<std::string>& exe_path, bool clear_approved) {
  if (!exe_path) {
    // If the Run value can't be deleted, the autostart entry is left alone and the failure
    // returned.
    if (auto deleted = delete_app_value(kRunKey); !deleted) return deleted;
    return set_autostart(std::nullopt, clear_approved);
  }
  // The quotes keep a path with blanks, such as C:\My Apps\a.exe, together as one argument in
  // front of --minimized.
  if (auto written = reg_set_string(kRunKey, kAppValueName, "\"" + *exe_path + "\" --minimized");
      !written) {
    return written;
  }
  // Without its entry the program would not start: the Run value goes again.
  if (auto entry = set_autostart(exe_path, clear_approved); !entry) {
    (void)delete_app_value(kRunKey);
    // The caller gets the entry's failure, even if taking back the Run value failed too.
    return entry;
  }
  // Done last, so a change that failed above leaves this value as it was.
  if (clear_approved) (void)delete_app_value(kStartupApprovedRunKey);
  return {};
}

}  // namespace trovik::store
