/*
 * Reads, writes and deletes registry values, taking UTF-8 names and handing back the Win32 code,
 * with 0 for success. Calls that open a key themselves give it to a UniqueKey, so it closes on
 * every return path.
 */
#include <windows.h>

#include "platform/error.h"
#include "platform/path_text.h"
#include "platform/registry.h"
#include "platform/windows/handle.h"
#include "platform/windows/wide.h"

namespace trovik::platform {
namespace {

HKEY root_key(RegRoot root) {
  return root == RegRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

}  // namespace

// The capacity counts UTF-16 units, the closing NUL included. A longer value is not retried: the
// call returns ERROR_MORE_DATA and leaves units untouched.
uint32_t reg_get_sz(std::string_view key, std::string_view name, size_t capacity,
                    std::u16string& units) {
  std::vector<wchar_t> buf(capacity, L'\0');
  DWORD size = static_cast<DWORD>(capacity * sizeof(wchar_t));
  LSTATUS r = RegGetValueW(HKEY_CURRENT_USER, win::to_wide(key).c_str(), win::to_wide(name).c_str(),
                           RRF_RT_REG_SZ, nullptr, buf.data(), &size);
  if (r != ERROR_SUCCESS) return static_cast<uint32_t>(r);
  size_t n = size / sizeof(wchar_t);
  // The size includes the NUL: "abc" comes back as 8 bytes, so 4 units, and n becomes 3.
  n = n > 0 ? n - 1 : 0;
  if (n > capacity) n = capacity;
  units.assign(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(n));
  return 0;
}

// Creates the key when it is missing. The bytes are stored as given, so string data must bring its
// own closing NUL.
uint32_t reg_set(RegRoot root, std::string_view key, std::string_view name, uint32_t type,
                 std::span<const uint8_t> data) {
  HKEY raw = nullptr;
  LSTATUS r = RegCreateKeyExW(root_key(root), win::to_wide(key).c_str(), 0, nullptr, 0,
                              KEY_SET_VALUE, nullptr, &raw, nullptr);
  if (r != ERROR_SUCCESS) return static_cast<uint32_t>(r);
  win::UniqueKey opened(raw);
  r = RegSetValueExW(opened.get(), win::to_wide(name).c_str(), 0, type, data.data(),
                     static_cast<DWORD>(data.size()));
  return static_cast<uint32_t>(r);
}

uint32_t reg_delete_value(RegRoot root, std::string_view key, std::string_view name) {
  return static_cast<uint32_t>(
      RegDeleteKeyValueW(root_key(root), win::to_wide(key).c_str(), win::to_wide(name).c_str()));
}

std::string reg_failure_text(RegRoot /*root*/, uint32_t code) {
  std::string message = os_message(static_cast<int>(code));
  while (!message.empty() &&
         std::string_view(" \t\r\n").find(message.back()) != std::string_view::npos) {
    message.pop_back();
  }
  return with_os_code(message, code);
}

uint32_t reg_get_raw(RegRoot root, std::string_view key, std::string_view name, uint32_t& type,
                     std::vector<uint8_t>& data) {
  HKEY raw = nullptr;
  LSTATUS r = RegOpenKeyExW(root_key(root), win::to_wide(key).c_str(), 0, KEY_QUERY_VALUE, &raw);
  if (r != ERROR_SUCCESS) return static_cast<uint32_t>(r);
  win::UniqueKey opened(raw);
  std::wstring wname = win::to_wide(name);
  DWORD size = 0, t = 0;
  // Asks for the type and size only; the second query fetches the bytes. A value that grows in
  // between makes that one fail, so the caller may use type and data only when 0 is returned.
  r = RegQueryValueExW(opened.get(), wname.c_str(), nullptr, &t, nullptr, &size);
  if (r == ERROR_SUCCESS) {
    data.assign(size, 0);
    r = RegQueryValueExW(opened.get(), wname.c_str(), nullptr, &t, data.data(), &size);
    // Drops the spare bytes when the value shrank between the two queries.
    data.resize(size);
    type = t;
  }
  return static_cast<uint32_t>(r);
}

// Removes the key itself along with its values and subkeys.
uint32_t reg_delete_tree(RegRoot root, std::string_view key) {
  return static_cast<uint32_t>(RegDeleteTreeW(root_key(root), win::to_wide(key).c_str()));
}

bool same_registry_name(std::string_view a, std::string_view b) { return same_path_text(a, b); }

}  // namespace trovik::platform
