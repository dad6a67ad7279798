#include <windows.h>

#include <utility>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/windows/handle.h"

namespace trovik::platform {

namespace {

// Closes the file itself: a failed close is a failed write.
int close_checked(win::UniqueHandle h, int code) {
  if (!CloseHandle(h.release()) && code == 0) code = static_cast<int>(GetLastError());
  return code;
}

// Writes every byte to the open file, flushes it to the disk and closes it.
int write_and_close(win::UniqueHandle h, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(h.get(), bytes.data(), chunk, &written, nullptr) || written == 0) {
      int code = static_cast<int>(GetLastError());
      return code ? code : ERROR_WRITE_FAULT;
    }
    bytes.remove_prefix(written);
  }
  int code = FlushFileBuffers(h.get()) ? 0 : static_cast<int>(GetLastError());
  return close_checked(std::move(h), code);
}

win::UniqueHandle create_for_writing(const std::filesystem::path& path, DWORD disposition) {
  return win::own(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  win::UniqueHandle h = create_for_writing(path, CREATE_ALWAYS);
  if (!h) return os_result(static_cast<int>(GetLastError()));
  return os_result(write_and_close(std::move(h), bytes));
}

// CREATE_NEW fails on any existing name, a link included; DeleteFileW
// removes a link itself.
Result<void> write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  win::UniqueHandle h = create_for_writing(path, CREATE_NEW);
  if (!h && GetLastError() == ERROR_FILE_EXISTS && DeleteFileW(path.c_str())) {
    h = create_for_writing(path, CREATE_NEW);
  }
  if (!h) return os_result(static_cast<int>(GetLastError()));
  return os_result(write_and_close(std::move(h), bytes));
}

Result<void> create_new_file(const std::filesystem::path& path, std::string_view bytes) {
  auto owned = win::own(CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!owned) return os_result(static_cast<int>(GetLastError()));
  HANDLE h = owned.get();
  int code = 0;
  while (!bytes.empty()) {
    DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(h, bytes.data(), chunk, &written, nullptr) || written == 0) {
      code = static_cast<int>(GetLastError());
      if (code == 0) code = ERROR_WRITE_FAULT;
      break;
    }
    bytes.remove_prefix(written);
  }
  if (code != 0) {
    // Marked for deletion while the handle is still ours, so no other file goes.
    FILE_DISPOSITION_INFO gone{TRUE};
    SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
  }
  return os_result(close_checked(std::move(owned), code));
}

Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  return os_result(MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)
                       ? 0
                       : static_cast<int>(GetLastError()));
}

Result<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists.
  return os_result(MoveFileExW(from.c_str(), to.c_str(), 0) ? 0 : static_cast<int>(GetLastError()));
}

}  // namespace trovik::platform
