/*
 * Turns UTF-8 paths into the spellings the rest of the program compares and opens, and finds the
 * system's own folders. Each path is widened to UTF-16, worked on by Win32 calls and narrowed
 * again on the way out. normalise_path keeps links as they are written, while resolved_path opens
 * the item and so needs it to exist.
 */
#include <windows.h>
// After windows.h, which they rely on.
#include <knownfolders.h>
#include <shlobj.h>

#include <filesystem>

#include "platform/env.h"
#include "platform/path_text.h"
#include "platform/windows/handle.h"
#include "platform/windows/long_path.h"
#include "platform/windows/system_calls.h"
#include "platform/windows/wide.h"

namespace trovik::platform {
namespace {

// "\\?\" and "\\.\" in any spelling of their separators.
bool is_device_or_verbatim(std::wstring_view path) {
  auto sep = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  return path.size() >= 4 && sep(path[0]) && sep(path[1]) && (path[2] == L'?' || path[2] == L'.') &&
         sep(path[3]);
}

// Expands short 8.3 names such as PROGRA~1. The lookup reads the disk, so a path that does not
// exist comes back as it was given.
std::wstring long_form(const std::wstring& full) {
  std::wstring ext = win::extended_path(full);
  DWORD need = GetLongPathNameW(ext.c_str(), nullptr, 0);
  if (need == 0) return full;
  std::wstring out(need, L'\0');
  DWORD got = GetLongPathNameW(ext.c_str(), out.data(), need);
  // The first call counts the closing NUL and the second does not: for a 20-character result need
  // is 21 and got is 20. A got of need or more means the name grew between the calls and out was
  // not filled.
  if (got == 0 || got >= need) return full;
  out.resize(got);
  return win::plain_path(std::move(out));
}

}  // namespace

bool is_absolute_path(std::string_view path) {
  // A drive or share and a root are both required: "C:\code" passes, "C:code" and "\code" do not.
  return std::filesystem::path(win::to_wide(path)).is_absolute();
}

std::optional<std::string> normalise_path(std::string_view path) {
  std::wstring wide = win::to_wide(path);
  if (is_device_or_verbatim(wide) || !std::filesystem::path(wide).is_absolute()) {
    return std::nullopt;
  }
  auto full = win::full_path(wide);
  // Tested again because a device path may appear only after expansion.
  if (!full || is_device_or_verbatim(*full)) return std::nullopt;
  std::wstring normal = long_form(*full);
  // Text that does not survive the way back would name another item.
  if (!win::is_valid_wide(normal)) return std::nullopt;
  return win::from_wide(normal);
}

std::optional<std::string> resolved_path(std::string_view path) {
  auto full = win::full_path(win::to_wide(path));
  if (!full) return std::nullopt;
  std::wstring ext = win::extended_path(std::move(*full));
  // Backup semantics let a folder be opened as well as a file. Links are followed, since the
  // reparse point flag is not set.
  auto opened = win::own(CreateFileW(ext.c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!opened) return std::nullopt;
  auto real = win::final_path(opened.get()).path;
  if (!real || !win::is_valid_wide(*real)) return std::nullopt;
  return win::from_wide(*real);
}

std::vector<SystemPlace> system_protected_places() { return {}; }

std::optional<std::string> user_folder_var(const std::string& name) { return get_env(name); }

std::optional<std::string> system_folder_var(const std::string& name) {
  if (name == "SystemRoot") {
    wchar_t buf[MAX_PATH + 1];
    UINT n = GetWindowsDirectoryW(buf, MAX_PATH + 1);
    // On success n leaves out the NUL; when the buffer is too small it is the size needed, so a
    // larger n means buf holds no path.
    if (n == 0 || n > MAX_PATH) return std::nullopt;
    return win::from_wide(std::wstring(buf, n));
  }
  if (name == "ProgramData") {
    PWSTR path = nullptr;
    std::optional<std::string> out;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path))) {
      out = win::from_wide(path);
    }
    CoTaskMemFree(path);
    return out;
  }
  return std::nullopt;
}

std::vector<std::string> paths_through_other_mounts(std::string_view) { return {}; }

// Ignores case but not spelling: "C:\Code" equals "c:\code", yet differs from "C:/Code". Callers
// normalise first if that matters.
bool same_path_text(std::string_view a, std::string_view b) {
  std::wstring wa = win::to_wide(a);
  std::wstring wb = win::to_wide(b);
  return CompareStringOrdinal(wa.c_str(), static_cast<int>(wa.size()), wb.c_str(),
                              static_cast<int>(wb.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace trovik::platform
