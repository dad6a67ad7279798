/*
 * Resolves open handles to full paths and runs shell actions, each through an atomic pointer that
 * yields to the real Windows call while null. A path is sought by drive letter first, then by
 * volume GUID only to explain a missing letter.
 */
#include "platform/windows/system_calls.h"

#include <atomic>

#include "platform/windows/long_path.h"

namespace trovik::platform::win {
namespace {

std::atomic<FinalPathCall> final_path_override{nullptr};
std::atomic<ShellExecuteCall> shell_execute_override{nullptr};

std::optional<std::wstring> query_final_path(HANDLE h, DWORD flags, DWORD& error) {
  // Loaded once, so the size query and the fetch go to the same function.
  FinalPathCall call = final_path_override.load();
  if (!call) call = GetFinalPathNameByHandleW;
  DWORD need = call(h, nullptr, 0, flags);
  if (need != 0) {
    std::wstring out(need, L'\0');
    DWORD got = call(h, out.data(), need, flags);
    // The needed size counts the ending NUL, the fetched length does not: "\\?\C:\a" gives 9, then
    // 8. A path grown in between fails here.
    if (got != 0 && got < need) {
      out.resize(got);
      return out;
    }
  }
  error = GetLastError();
  if (error == 0) error = ERROR_INVALID_DATA;
  return std::nullopt;
}

}  // namespace

void set_final_path_call(FinalPathCall call) { final_path_override = call; }

void set_shell_execute_call(ShellExecuteCall call) { shell_execute_override = call; }

BOOL shell_execute(SHELLEXECUTEINFOW* info) {
  ShellExecuteCall call = shell_execute_override.load();
  return call ? call(info) : ShellExecuteExW(info);
}

FinalPath final_path(HANDLE h) {
  FinalPath out;
  out.path = query_final_path(h, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS, out.error);
  if (out.path) {
    out.path = plain_path(std::move(*out.path));
    return out;
  }
  // The system's answer for a volume without a letter; one that its GUID
  // path still names is there, just not reachable by a letter.
  if (out.error == ERROR_PATH_NOT_FOUND) {
    // Kept apart so that out.error still holds the first query's code.
    DWORD guid_error = 0;
    out.no_drive_letter =
        query_final_path(h, FILE_NAME_NORMALIZED | VOLUME_NAME_GUID, guid_error).has_value();
  }
  return out;
}

}  // namespace trovik::platform::win
