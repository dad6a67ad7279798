/*
 * Replaces a file by writing a temporary one in full and moving it over the target, so a failed
 * write leaves the old content in place. Both paths must be on one volume, as the move is not
 * allowed to copy.
 */
#include <windows.h>

#include "platform/replace_file.h"

namespace trovik::platform {
namespace {

DWORD write_all(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit count, so 2.5 GiB goes out as 1, 1 and 0.5 GiB.
    DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(h, bytes.data(), chunk, &written, nullptr)) return GetLastError();
    if (written == 0) return ERROR_WRITE_FAULT;
    bytes.remove_prefix(written);
  }
  return 0;
}

}  // namespace

int replace_file(const fs::path& target, const fs::path& temp, std::string_view bytes) {
  HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
  DWORD code = write_all(h, bytes);
  if (code == 0 && !FlushFileBuffers(h)) code = GetLastError();
  // Opened without sharing, so the move would fail while this handle is open.
  CloseHandle(h);
  if (code == 0 && !MoveFileExW(temp.c_str(), target.c_str(),
                                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    code = GetLastError();
  }
  if (code != 0) DeleteFileW(temp.c_str());
  return static_cast<int>(code);
}

int rename_no_replace(const fs::path& from, const fs::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists.
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return 0;
  return static_cast<int>(GetLastError());
}

}  // namespace trovik::platform
