// The elevated helper through the "runas" verb, which shows the prompt.
#include <windows.h>
// After windows.h, which they rely on.
#include <objbase.h>
#include <shellapi.h>

#include <atomic>
#include <mutex>
#include <optional>

#include "platform/elevate.h"
#include "platform/error.h"
#include "platform/windows/handle.h"
#include "platform/windows/wide.h"

namespace trovik::platform {
namespace {

std::atomic<HWND> owner_window{nullptr};

}  // namespace

void set_prompt_owner(void* window) { owner_window = static_cast<HWND>(window); }
void* prompt_owner_window() { return owner_window.load(); }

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

namespace {

// The variables set in this process while the helper starts, then put back.
// Runs are serialised: the environment is the whole process's.
class HelperVariables {
 public:
  explicit HelperVariables(const std::vector<std::pair<std::string, std::string>>& env) {
    if (env.empty()) return;
    lock_ = std::unique_lock(mutex());
    for (const auto& [name, value] : env) {
      std::wstring wname = win::to_wide(name);
      DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
      std::optional<std::wstring> old;
      if (n > 0) {
        std::wstring buf(n, L'\0');
        buf.resize(GetEnvironmentVariableW(wname.c_str(), buf.data(), n));
        old = std::move(buf);
      }
      saved_.emplace_back(wname, std::move(old));
      SetEnvironmentVariableW(wname.c_str(), win::to_wide(value).c_str());
    }
  }
  ~HelperVariables() {
    for (const auto& [name, old] : saved_) {
      SetEnvironmentVariableW(name.c_str(), old ? old->c_str() : nullptr);
    }
  }
  HelperVariables(const HelperVariables&) = delete;
  HelperVariables& operator=(const HelperVariables&) = delete;

 private:
  static std::mutex& mutex() {
    static auto* m = new std::mutex();  // never destroyed: a helper may start at exit
    return *m;
  }
  std::unique_lock<std::mutex> lock_;
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved_;
};

}  // namespace

Result<uint32_t> run_elevated(const std::filesystem::path& exe, std::string_view params,
                              const std::vector<std::pair<std::string, std::string>>& env) {
  // The shell's verbs may need COM on this thread.
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  std::wstring file = exe.native();
  std::wstring wparams = win::to_wide(params);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // No error box of the shell's own: a failure comes back as the error text.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NO_CONSOLE | SEE_MASK_FLAG_NO_UI;
  info.hwnd = owner_window.load();
  info.lpVerb = L"runas";
  info.lpFile = file.c_str();
  info.lpParameters = wparams.c_str();
  info.lpDirectory = nullptr;
  info.nShow = SW_HIDE;
  BOOL ok = FALSE;
  DWORD error = 0;
  {
    // The helper's process exists once the call returns.
    HelperVariables variables(env);
    ok = ShellExecuteExW(&info);
    error = ok ? 0 : GetLastError();
  }
  if (SUCCEEDED(com)) CoUninitialize();
  if (!ok) {
    if (error == ERROR_CANCELLED) return elevation_cancelled();
    return err(os_error_text(static_cast<int>(error)));
  }
  win::UniqueHandle process(info.hProcess);
  if (!process) return err(std::string(kHelperNotStarted));
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 1;  // a failed read answers 1
  GetExitCodeProcess(process.get(), &code);
  return static_cast<uint32_t>(code);
}

// The exit code itself carries all 32 bits here.
void answer_elevated(uint32_t) {}

}  // namespace trovik::platform
