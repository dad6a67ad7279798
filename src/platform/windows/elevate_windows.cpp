// The elevated helper through the "runas" verb, which shows the prompt.
#include <windows.h>
// After windows.h, which they rely on.
#include <objbase.h>
#include <shellapi.h>

#include "platform/elevate.h"
#include "platform/error.h"
#include "platform/windows/wide.h"

namespace trovik::platform {

std::vector<std::string> split_params(std::string_view params) {
  std::vector<std::string> args;
  std::wstring line = L"x " + win::to_wide(params);
  int n = 0;
  wchar_t** argv = CommandLineToArgvW(line.c_str(), &n);
  if (!argv) return args;
  for (int i = 1; i < n; ++i) args.push_back(win::from_wide(argv[i]));
  LocalFree(argv);
  return args;
}

Result<uint32_t> run_elevated(const std::filesystem::path& exe, std::string_view params) {
  // The shell's verbs may need COM on this thread.
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  std::wstring file = exe.native();
  std::wstring wparams = win::to_wide(params);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NO_CONSOLE;
  info.hwnd = nullptr;
  info.lpVerb = L"runas";
  info.lpFile = file.c_str();
  info.lpParameters = wparams.c_str();
  info.lpDirectory = nullptr;
  info.nShow = SW_HIDE;
  BOOL ok = ShellExecuteExW(&info);
  DWORD error = ok ? 0 : GetLastError();
  if (SUCCEEDED(com)) CoUninitialize();
  if (!ok) {
    if (error == ERROR_CANCELLED) return err(std::string(kElevationCancelled));
    return err(os_error_text(static_cast<int>(error)));
  }
  if (!info.hProcess) return err(std::string(kHelperNotStarted));
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 1;  // a failed read answers 1
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  return static_cast<uint32_t>(code);
}

// The exit code itself carries all 32 bits here.
void answer_elevated(uint32_t) {}

}  // namespace trovik::platform
