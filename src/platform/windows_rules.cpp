#include "platform/windows_rules.h"

#include <algorithm>
#include <array>

namespace trovik::platform {
namespace {

// Longest text a counted string can hold, in bytes.
constexpr uint16_t kMaxTextBytes = 0xFFFE;

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The names Windows keeps for devices, in any letter case, also with an
// extension or blanks after them; "COM" and "LPT" take a digit or a
// superscript one, two or three.
bool is_device_name(std::string_view name) {
  std::string base(name.substr(0, name.find('.')));
  while (!base.empty() && (base.back() == ' ' || base.back() == ':')) base.pop_back();
  std::transform(base.begin(), base.end(), base.begin(), ascii_upper);
  constexpr std::array<std::string_view, 6> kWhole = {"CON", "PRN",    "AUX",
                                                      "NUL", "CONIN$", "CONOUT$"};
  if (std::find(kWhole.begin(), kWhole.end(), base) != kWhole.end()) return true;
  if (!base.starts_with("COM") && !base.starts_with("LPT")) return false;
  std::string_view number = std::string_view(base).substr(3);
  constexpr std::array<std::string_view, 3> kSuperscripts = {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') ||
         std::find(kSuperscripts.begin(), kSuperscripts.end(), number) != kSuperscripts.end();
}

// A pointer-sized value of the other process (little-endian, as Windows is).
bool read_word(const ReadMemory& read, uint64_t address, uint32_t word_size, uint64_t& out) {
  if (word_size == 4) {
    uint32_t value = 0;
    if (!read(address, &value, sizeof value)) return false;
    out = value;
    return true;
  }
  return read(address, &out, sizeof out);
}

}  // namespace

std::string trim_folder_separator(std::string_view folder) {
  size_t end = folder.size();
  while (end > 1 && is_separator(folder[end - 1])) {
    // "C:\" is the root of its drive; without the separator it would name the
    // drive's current folder instead.
    if (end == 3 && folder[1] == ':') break;
    --end;
  }
  return std::string(folder.substr(0, end));
}

bool plain_form_keeps_names(std::string_view path) {
  std::string_view last;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !is_separator(path[end])) ++end;
    std::string_view name = path.substr(start, end - start);
    if (!name.empty() && name != "." && name != "..") {
      if (name.back() == '.' || name.back() == ' ') return false;
      last = name;
    }
    start = end + 1;
  }
  return !is_device_name(last);
}

std::string powershell_in(std::string_view system_dir) {
  std::string dir(system_dir);
  while (!dir.empty() && is_separator(dir.back())) dir.pop_back();
  return dir + "\\WindowsPowerShell\\v1.0\\powershell.exe";
}

std::vector<void*> unique_handles(std::span<void* const> handles) {
  std::vector<void*> out;
  for (void* h : handles) {
    if (h && std::find(out.begin(), out.end(), h) == out.end()) out.push_back(h);
  }
  return out;
}

std::u16string read_params_text(const ReadMemory& read, uint64_t peb, const ParamsLayout& layout,
                                uint64_t offset) {
  uint64_t params = 0;
  if (peb == 0 || !read_word(read, peb + layout.peb_params, layout.word_size, params) ||
      params == 0) {
    return {};
  }
  uint16_t length = 0;
  uint64_t buffer = 0;
  if (!read(params + offset, &length, sizeof length) ||
      !read_word(read, params + offset + layout.word_size, layout.word_size, buffer)) {
    return {};
  }
  if (length == 0 || buffer == 0 || length > kMaxTextBytes) return {};
  std::u16string text(length / sizeof(char16_t), u'\0');
  if (!read(buffer, text.data(), text.size() * sizeof(char16_t))) return {};
  return text;
}

}  // namespace trovik::platform
