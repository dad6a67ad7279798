// System calls that tests may answer in the system's place: what Wine cannot
// show of a real PC (a disk without a drive letter) or cannot tell of a call
// (the flags the shell was given). A null call puts the system's own back.
#pragma once

#include <windows.h>
// After windows.h, which it relies on.
#include <shellapi.h>

#include <optional>
#include <string>

namespace trovik::platform::win {

using FinalPathCall = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);
void set_final_path_call(FinalPathCall call);

using ShellExecuteCall = BOOL(WINAPI*)(SHELLEXECUTEINFOW*);
void set_shell_execute_call(ShellExecuteCall call);
// ShellExecuteExW, or the call a test put in its place.
BOOL shell_execute(SHELLEXECUTEINFOW* info);

// The full path of what the handle is open on, links resolved, in the plain
// form with its drive letter (GetFinalPathNameByHandleW, normalised names).
struct FinalPath {
  std::optional<std::wstring> path;
  DWORD error = 0;  // the system's code when there is no path
  // The volume has no drive letter (a RAM disk, a disk image mounted in a
  // folder): only its volume GUID path names it, which the shell cannot take.
  bool no_drive_letter = false;
};
FinalPath final_path(HANDLE h);

}  // namespace trovik::platform::win
