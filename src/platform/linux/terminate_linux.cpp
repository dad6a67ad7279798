#include <signal.h>

#include <fstream>
#include <string>

#include "platform/terminate.h"

namespace trovik::platform {

bool kill_by_pid(uint32_t pid, uint32_t) {
  return pid > 0 && ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

bool process_running(uint32_t pid) {
  if (pid == 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  // The state letter follows the parenthesised name, which may hold blanks.
  size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  char state = text[close + 2];
  return state != 'Z' && state != 'X';
}

}  // namespace trovik::platform
