#include <windows.h>
// After windows.h, which they rely on.
#include <objbase.h>
#include <shellapi.h>

#include "platform/child.h"
#include "platform/elevate.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "platform/restart.h"
#include "platform/windows/handle.h"
#include "platform/windows/system_calls.h"

namespace trovik::platform {

std::string_view update_platform() { return "windows-x86_64"; }

std::string update_package_name(std::string_view version) {
  return "trovik-update-" + std::string(version) + ".exe";
}

namespace {

// The package held open for reading with nothing but reading shared, the
// file itself and not a link in its place: while it is held, the file that
// starts is the one that was verified.
win::UniqueHandle hold_package(const std::filesystem::path& file) {
  win::UniqueHandle held =
      win::own(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (held && (!GetFileInformationByHandle(held.get(), &info) ||
               (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
    SetLastError(ERROR_CANT_ACCESS_FILE);
    return win::UniqueHandle();
  }
  return held;
}

// Through the shell, not CreateProcessW: an installer that asks for
// administrator rights (by its manifest, or flagged by the system's installer
// detection) fails CreateProcessW with ERROR_ELEVATION_REQUIRED, while the
// shell shows the prompt, owned by the program's window. The shell's own
// error box is left out: a failure comes back as the error text. The call
// finishes its work before it returns (SEE_MASK_NOASYNC): it runs on a pool
// thread and the program ends right after it.
DWORD shell_start(const std::filesystem::path& file) {
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  std::wstring path = file.native();
  std::wstring folder = file.parent_path().native();
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.hwnd = static_cast<HWND>(prompt_owner_window());
  info.lpVerb = nullptr;
  info.lpFile = path.c_str();
  info.lpDirectory = folder.c_str();
  info.nShow = SW_SHOWNORMAL;
  DWORD error = win::shell_execute(&info) ? 0 : GetLastError();
  if (SUCCEEDED(com)) CoUninitialize();
  // Not waited for: the installer ends this program itself.
  win::UniqueHandle process(info.hProcess);
  if (error == 0 && !process) error = ERROR_FILE_NOT_FOUND;
  return error;
}

}  // namespace

Result<AfterPackage> start_update_package(const std::filesystem::path& file) {
  win::UniqueHandle held = hold_package(file);
  if (!held) return err(os_error_text(static_cast<int>(GetLastError())));
  if (DWORD error = shell_start(file); error != 0) {
    if (error == ERROR_CANCELLED) return err("the administrator prompt was declined");
    return err(os_error_text(static_cast<int>(error)));
  }
  return AfterPackage::exit;
}

Result<AfterPackage> start_held_update_package(const HeldFile&, const std::filesystem::path& file) {
  return start_update_package(file);
}

Result<void> restart_program(const std::vector<std::string>& args) {
  auto exe = current_exe();
  if (!exe) return err("the running program's path is unknown");
  ChildCommand cmd{.program = path_to_utf8(*exe)};
  if (!args.empty()) cmd.args.assign(args.begin() + 1, args.end());
  if (auto started = start_child(cmd); !started) return started.failure();
  return {};
}

}  // namespace trovik::platform
