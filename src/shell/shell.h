// The desktop shell: single instance, the main window with the page and the
// command bridge, the tray icon and notifications, and the event loop.
#pragma once

#include <filesystem>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "app_state.h"
#include "base/result.h"
#include "commands/dispatch.h"
#include "shell/app_context.h"
#include "shell/events.h"

namespace trovik::shell {

struct ShellSetup {
  AppState state;
  std::vector<std::string> args;  // argument 0 is the program
  ProgramWork work;
  std::function<bool(const AppState&, commands::CommandCall)> dispatch;
};

// Builds the shell from the context and runs its event loop on this thread.
// Returns the exit code once the loop has ended and the exit event has run;
// 0 at once when another instance took the hand-over. An error when the shell
// cannot be built.
Result<int> run_shell(const AppContext& context, ShellSetup setup);

// The shell's error when there is no display to show the window on.
inline constexpr std::string_view kNoDisplay = "cannot open the display";

// Records a fatal start-up error with the crash handler, tells it on standard
// error (start_failure_text) and ends the process with exit code 101.
[[noreturn]] void fail_start(const std::string& message,
                             std::source_location where = std::source_location::current());

// What a person who started the program reads when the start failed: one
// sentence with the cause, what to do about it and where the log is.
std::string start_failure_text(std::string_view message, const std::filesystem::path& log);

// Writes start_failure_text for the message and this run's log to standard
// error; for a failure the crash handler has already recorded.
void tell_start_failure(std::string_view message);

}  // namespace trovik::shell
