/*
 * Small calls about the running process itself: its id, its error boxes, its end, and whether it
 * runs under Wine, told by an export that Windows' own ntdll lacks.
 */
#include <windows.h>

#include "platform/process_info.h"

namespace trovik::platform {

uint32_t current_pid() { return GetCurrentProcessId(); }

std::optional<std::string> wine_version() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (!ntdll) return std::nullopt;
  using Fn = const char*(__cdecl*)();
  auto fn =
      reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")));
  if (!fn) return std::nullopt;
  return std::string(fn());
}

void quiet_error_boxes() { SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX); }

void end_own_process(int code) {
  // Ends at once, without running exit handlers or static destructors.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  // Only reached when the system refused to end the process.
  ExitProcess(static_cast<UINT>(code));
}

}  // namespace trovik::platform
