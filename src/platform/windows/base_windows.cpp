// Windows side of the error, environment, path, file and clock helpers.
#include <windows.h>
// After windows.h, which they rely on.
#include <knownfolders.h>
#include <shlobj.h>

#include <vector>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/windows/handle.h"
#include "platform/windows/wide.h"

namespace trovik::platform {

namespace win {

std::wstring to_wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

bool is_valid_wide(std::wstring_view w) {
  for (size_t i = 0; i < w.size(); ++i) {
    wchar_t c = w[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= w.size() || w[i + 1] < 0xDC00 || w[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

std::string from_wide(std::wstring_view w) {
  if (w.empty()) return {};
  // WideCharToMultiByte turns unpaired surrogates into U+FFFD by itself.
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

}  // namespace win

int last_os_error() { return static_cast<int>(GetLastError()); }

std::string os_message(int code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string msg;
  if (n > 0 && buf) msg = win::from_wide(std::wstring_view(buf, n));
  if (buf) LocalFree(buf);
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r')) msg.pop_back();
  return msg;
}

Result<void> os_result(int code) {
  if (code == 0) return {};
  const bool taken = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
  Error failure = err(os_error_text(code), taken ? ErrorCode::exists : ErrorCode::failed);
  failure.os_code = code;
  return failure;
}

std::optional<std::string> get_env(const std::string& name) {
  std::wstring wname = win::to_wide(name);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  value.resize(n);
  if (!win::is_valid_wide(value)) return std::nullopt;
  return win::from_wide(value);
}

void set_env(const std::string& name, const std::optional<std::string>& value) {
  std::wstring wname = win::to_wide(name);
  if (value) {
    SetEnvironmentVariableW(wname.c_str(), win::to_wide(*value).c_str());
  } else {
    SetEnvironmentVariableW(wname.c_str(), nullptr);
  }
}

std::string nvidia_smi_fixed_path() {
  return "C:\\Program Files\\NVIDIA Corporation\\NVSMI\\nvidia-smi.exe";
}

fs::path fallback_data_parent() {
  using GetTempPath2Fn = DWORD(WINAPI*)(DWORD, LPWSTR);
  auto get2 = reinterpret_cast<GetTempPath2Fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
  wchar_t buf[MAX_PATH + 2];
  DWORD n = get2 ? get2(MAX_PATH + 1, buf) : GetTempPathW(MAX_PATH + 1, buf);
  if (n == 0 || n > MAX_PATH + 1) return fs::path(L".");
  return fs::path(std::wstring(buf, n));
}

namespace {

// A folder of the user's shell folders, moved or redirected ones as they now
// are; nothing when the shell names none.
std::optional<fs::path> known_folder(REFKNOWNFOLDERID id) {
  wchar_t* text = nullptr;
  HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &text);
  std::optional<fs::path> out;
  if (SUCCEEDED(hr) && text && *text) out = fs::path(text);
  CoTaskMemFree(text);
  // A variable the shell could not put in leaves no usable folder.
  if (out && (!out->is_absolute() || out->native().find(L'%') != std::wstring::npos)) {
    out.reset();
  }
  return out;
}

bool same_name(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The part of `path` below `base` (names compared without case, as Windows
// does); nothing when `path` is not inside it.
std::optional<fs::path> part_below(const fs::path& path, const fs::path& base) {
  auto p = path.begin();
  for (const auto& part : base) {
    if (part.empty()) continue;  // a trailing separator
    if (p == path.end() || !same_name(p->native(), part.native())) return std::nullopt;
    ++p;
  }
  fs::path rest;
  for (; p != path.end(); ++p) rest /= *p;
  return rest;
}

}  // namespace

// Downloads inside the profile folder follows the profile that USERPROFILE
// names (tests set it; the system sets it to the same folder), so a folder
// the shell names is taken relative to it unless it was moved out of it.
std::optional<fs::path> downloads_dir() {
  auto profile = get_env("USERPROFILE");
  std::optional<fs::path> env_profile;
  if (profile && !profile->empty()) env_profile = utf8_to_path(*profile);
  auto known = known_folder(FOLDERID_Downloads);
  if (!known) {
    if (!env_profile) return std::nullopt;
    return *env_profile / L"Downloads";
  }
  auto system_profile = known_folder(FOLDERID_Profile);
  auto below = system_profile ? part_below(*known, *system_profile) : std::nullopt;
  if (!below) return known;  // moved elsewhere: another drive, a share
  if (!env_profile) return std::nullopt;
  return *env_profile / *below;
}

std::optional<fs::path> current_exe() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::nullopt;
    if (n < buf.size()) return fs::path(std::wstring(buf.data(), n));
    if (buf.size() >= 32768) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

std::string path_to_utf8(const fs::path& p) { return win::from_wide(p.native()); }

fs::path utf8_to_path(std::string_view text) { return fs::path(win::to_wide(text)); }

bool create_private_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  return fs::is_directory(dir, ec);
}

// Windows gives the folders under LOCALAPPDATA the user's own access list;
// what is checked here is that no link or junction stands in the folder's
// place.
PrivateFolder make_private_folder(const fs::path& dir) {
  if (!create_private_dirs(dir)) return PrivateFolder::unmade;
  DWORD attributes = GetFileAttributesW(dir.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return PrivateFolder::unmade;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return PrivateFolder::link;
  return PrivateFolder::ready;
}

PrivateFolder private_subfolder(const fs::path& dir) {
  if (!CreateDirectoryW(dir.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return PrivateFolder::unmade;
  }
  DWORD attributes = GetFileAttributesW(dir.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return PrivateFolder::unmade;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return PrivateFolder::link;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return PrivateFolder::not_folder;
  return PrivateFolder::ready;
}

struct AppendFile::Owner {
  win::UniqueHandle handle;
};

std::optional<AppendFile> AppendFile::open(const fs::path& path) {
  // The link itself is opened, never its target, and then refused.
  auto h = win::own(CreateFileW(
      path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return std::nullopt;
  }
  return AppendFile(std::make_unique<Owner>(std::move(h)));
}

AppendFile::AppendFile(std::unique_ptr<Owner> owner) : owner_(std::move(owner)) {}
AppendFile::AppendFile(AppendFile&& other) noexcept = default;
AppendFile& AppendFile::operator=(AppendFile&& other) noexcept = default;
AppendFile::~AppendFile() = default;

bool AppendFile::write_all(std::string_view bytes) {
  HANDLE h = owner_->handle.get();
  while (!bytes.empty()) {
    DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(h, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

uint64_t system_time_filetime() {
  FILETIME ft{};
  GetSystemTimePreciseAsFileTime(&ft);
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

uint64_t monotonic_millis() { return GetTickCount64(); }

}  // namespace trovik::platform
