// The command surface: the page's named calls, matched by name and run as
// tasks, each answered exactly once.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app_state.h"
#include "base/json.h"
#include "base/result.h"
#include "commands/table.h"
#include "core/app_handle.h"

namespace trovik::commands {

struct CommandCall {
  std::string name;
  // The argument object as the page sent it (any JSON value), unless the call
  // carried a byte payload instead.
  Json args;
  bool bytes_payload = false;
  // The calling window's application; the shell outlives every call.
  core::AppHandle* app = nullptr;
  // Takes the one answer: ok with the compact JSON text of the value, or not
  // ok with the compact JSON text of the message (a JSON string). May be
  // called on any thread.
  std::function<void(bool ok, std::string json)> respond;
  // The message nested deeper than kMaxCallDepth: `args` holds only what lay
  // above that depth, and a command with arguments refuses the call.
  bool args_too_deep = false;
  // The key of `args` under which it nested too deep ("" when not known).
  std::string too_deep_key;
  // Set once the page document that made the call is gone (the page loaded
  // again): a call that only reads (CommandDef::reads_only) and has not
  // begun by then is dropped, answered with kCallerGoneText, and a folder
  // map stops. Null for callers that stay.
  std::shared_ptr<const std::atomic<bool>> caller_gone;
};

// The answer of a call dropped because the document that made it is gone;
// no page reads it.
inline constexpr std::string_view kCallerGoneText = "The page that made the call is gone.";

// Starts the call's task and returns true when the name is one of the
// commands; returns false and drops the call unanswered otherwise (the bridge
// then fails it with "Command {name} not found"). Never waits for a body.
bool dispatch_command(const AppState& state, CommandCall call);

// What a body gets: its own clone of the shared state (for commands that take
// state), the application handle (for those that take it) and its decoded
// arguments.
struct CommandInput {
  std::optional<AppState> shared;
  core::AppHandle* app = nullptr;
  Args args;
  // The call's CommandCall::caller_gone.
  std::shared_ptr<const std::atomic<bool>> caller_gone = nullptr;

  const AppState& state() const { return shared.value(); }
  core::AppHandle& handle() const;
};

using CommandBodyFn = std::function<Result<Json>(const CommandInput&)>;
// A body that awaits work (the network) and answers later, exactly once,
// through the function it is given; it may also never answer (a restart).
using AwaitingBodyFn =
    std::function<void(const CommandInput&, std::function<void(Result<Json>)> answer)>;

struct CommandBody {
  std::string_view name;
  CommandBodyFn run;
  AwaitingBodyFn start = nullptr;  // used in place of run when set
};

// The bodies the program has; a command of the table without one is not
// built and is refused like an unknown name.
std::span<const CommandBody> built_bodies();

// dispatch_command over another set of bodies (tests).
bool dispatch_with_bodies(std::span<const CommandBody> bodies, const AppState& state,
                          CommandCall call);

// Ends the shell's event loop with exit code 0; answers null. Runs on the
// caller's thread.
Json quit_app(core::AppHandle& app);

// The bridge's text for a call that dispatch refused.
std::string not_found_text(std::string_view name);

}  // namespace trovik::commands
