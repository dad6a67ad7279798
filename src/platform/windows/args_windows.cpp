#include <windows.h>
// After windows.h, which they rely on.
#include <shellapi.h>

#include "platform/args.h"
#include "platform/windows/wide.h"

namespace trovik::platform {

// argc and argv are ignored: the wide command line is the true one.
std::vector<std::string> command_line(int, char**) {
  std::vector<std::string> args;
  int n = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!wargv) return args;
  for (int i = 0; i < n; ++i) args.push_back(win::from_wide(wargv[i]));
  LocalFree(wargv);
  return args;
}

}  // namespace trovik::platform
