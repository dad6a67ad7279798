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

}  // namespace trovik::platform
