/*
 * Turns Windows paths into full ones and moves them between the plain and the "\\?\" form.
 * `listed_path` resolves drive and share paths by text alone and falls back to `full_path`, which
 * asks the system, for other forms; both results then pass through `verbatim_path`.
 * `extended_path` adds the same prefixes only from a certain length on, and `plain_path` removes
 * them. The prefixing functions expect a path that is already full, since the system no longer
 * resolves "." or ".." behind the prefix.
 */
#include "platform/windows/long_path.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/windows_rules.h"

namespace trovik::platform::win {
namespace {

// Room left below MAX_PATH for "\*" and a file name's worth of margin.
constexpr size_t kPlainLimit = 240;
constexpr std::wstring_view kExtended = L"\\\\?\\";
constexpr std::wstring_view kExtendedUnc = L"\\\\?\\UNC\\";
constexpr std::wstring_view kDevice = L"\\\\.\\";

// How long the root of a full path is: "C:\" or "\\server\share" (with its
// separator, when one follows); 0 for any other form.
size_t root_length(std::wstring_view path) {
  // "C:\x" gives 3, while "C:x", which depends on the drive's current folder, gives 0.
  if (path.size() >= 3 && path[1] == L':' && is_separator(path[2]) &&
      ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'))) {
    return 3;
  }
  if (path.size() < 3 || !is_separator(path[0]) || !is_separator(path[1]) || path[2] == L'?' ||
      path[2] == L'.' || is_separator(path[2])) {
    return 0;
  }
  // For "\\srv\share\a" the server ends at 5 and the share at 11, so the root is 12 long.
  size_t server_end = 2;
  while (server_end < path.size() && !is_separator(path[server_end])) ++server_end;
  size_t share_end = server_end + 1;
  while (share_end < path.size() && !is_separator(path[share_end])) ++share_end;
  // A server with no share after it leaves share_end at size + 1, and an empty share name leaves
  // it at server_end + 1; neither is a root.
  if (share_end >= path.size() + 1 || share_end == server_end + 1) return 0;
  return std::min(share_end + 1, path.size());
}

}  // namespace

std::optional<std::wstring> listed_path(std::wstring_view path) {
  if (path.find(L'\0') != std::wstring_view::npos) return std::nullopt;
  size_t root = root_length(path);
  if (root == 0) {
    auto full = full_path(path);
    if (!full) return std::nullopt;
    return verbatim_path(std::move(*full));
  }
  std::wstring out(path.substr(0, root));
  for (wchar_t& c : out) {
    if (c == L'/') c = L'\\';
  }
  if (!out.ends_with(L'\\')) out += L'\\';
  std::vector<std::wstring_view> names;
  for (size_t start = root; start <= path.size();) {
    size_t end = start;
    while (end < path.size() && !is_separator(path[end])) ++end;
    std::wstring_view name = path.substr(start, end - start);
    if (name == L"..") {
      // A ".." at the root is dropped, so "C:\a\..\..\b" becomes "C:\b" and the root is never
      // climbed over.
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != L".") {
      names.push_back(name);
    }
    start = end + 1;
  }
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += L'\\';
    out += names[i];
  }
  return verbatim_path(std::move(out));
}

std::optional<std::wstring> full_path(std::wstring_view path) {
  std::wstring in(path);
  if (in.empty() || in.find(L'\0') != std::wstring::npos) return std::nullopt;
  // Without a buffer the call returns the size including the terminator; with one it returns the
  // length without it. Success thus means got < need, and a larger value means the result grew
  // between the calls, as when the current folder changed.
  DWORD need = GetFullPathNameW(in.c_str(), 0, nullptr, nullptr);
  if (need == 0) return std::nullopt;
  std::wstring out(need, L'\0');
  DWORD got = GetFullPathNameW(in.c_str(), need, out.data(), nullptr);
  if (got == 0 || got >= need) return std::nullopt;
  out.resize(got);
  return out;
}

std::wstring extended_path(std::wstring full) {
  if (full.size() < kPlainLimit || full.starts_with(kExtended)) return full;
  if (full.starts_with(L"\\\\")) return std::wstring(kExtendedUnc) + full.substr(2);
  return std::wstring(kExtended) + full;
}

std::wstring verbatim_path(std::wstring full) {
  // Device paths also begin with two backslashes, so they must be caught before the share test.
  if (full.starts_with(kExtended) || full.starts_with(kDevice)) return full;
  if (full.starts_with(L"\\\\")) return std::wstring(kExtendedUnc) + full.substr(2);
  return std::wstring(kExtended) + full;
}

std::wstring plain_path(std::wstring path) {
  // The share prefix also begins with kExtended, so it is tested first; otherwise
  // "\\?\UNC\srv\share" would become "UNC\srv\share".
  if (path.starts_with(kExtendedUnc)) return L"\\\\" + path.substr(kExtendedUnc.size());
  if (path.starts_with(kExtended)) return path.substr(kExtended.size());
  return path;
}

}  // namespace trovik::platform::win
