#include "platform/windows/long_path.h"

#include <windows.h>

namespace trovik::platform::win {
namespace {

// Room left below MAX_PATH for "\*" and a file name's worth of margin.
constexpr size_t kPlainLimit = 240;
constexpr std::wstring_view kExtended = L"\\\\?\\";
constexpr std::wstring_view kExtendedUnc = L"\\\\?\\UNC\\";
constexpr std::wstring_view kDevice = L"\\\\.\\";

}  // namespace

std::optional<std::wstring> full_path(std::wstring_view path) {
  std::wstring in(path);
  if (in.empty() || in.find(L'\0') != std::wstring::npos) return std::nullopt;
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
  if (full.starts_with(kExtended) || full.starts_with(kDevice)) return full;
  if (full.starts_with(L"\\\\")) return std::wstring(kExtendedUnc) + full.substr(2);
  return std::wstring(kExtended) + full;
}

std::wstring plain_path(std::wstring path) {
  if (path.starts_with(kExtendedUnc)) return L"\\\\" + path.substr(kExtendedUnc.size());
  if (path.starts_with(kExtended)) return path.substr(kExtended.size());
  return path;
}

}  // namespace trovik::platform::win
