/*
 * Runs a command to its end or only starts it, and on Windows supplies the opener texts.
 */
#include "platform/launch.h"

#include "platform/child.h"

namespace trovik::platform {

Result<ChildOutput> launch(const ChildCommand& cmd, bool wait) {
  if (wait) return run_child(cmd);
  auto started = start_child(cmd);
  if (!started) return started.failure();
  // Success here means only that the program started; its later exit goes unreported.
  return ChildOutput{};
}

#ifdef _WIN32
// Windows opens every tool under its own name.
std::string tool_name(std::string_view target) { return std::string(target); }

std::optional<std::string> opener_failure_text(std::string_view) { return std::nullopt; }

std::optional<std::string> opener_missing_text(OpenerUse) { return std::nullopt; }
#endif

}  // namespace trovik::platform
