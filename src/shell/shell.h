// The desktop shell: single instance, the main window with the page and the
// command bridge, the tray icon and notifications, and the event loop.
#pragma once

#include <functional>
#include <source_location>
#include <string>
#include <vector>

#include "app_state.h"
#include "base/result.h"
#include "commands/dispatch.h"
#include "shell/app_context.h"
#include "shell/events.h"

namespace trovik {

struct ShellSetup {
  AppState state;
  std::vector<std::string> args;  // argument 0 is the program
  ProgramWork work;
  std::function<bool(const AppState&, CommandCall)> dispatch;
};

// Builds the shell from the context and runs its event loop on this thread.
// Returns the exit code once the loop has ended and the exit event has run;
// 0 at once when another instance took the hand-over. An error when the shell
// cannot be built.
Result<int> run_shell(const AppContext& context, ShellSetup setup);

// Records a fatal start-up error with the crash handler and ends the process
// with exit code 101.
[[noreturn]] void fail_start(const std::string& message,
                             std::source_location where = std::source_location::current());

}  // namespace trovik
