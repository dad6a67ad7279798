// The command surface: the page's named calls, matched by name and run as
// tasks, each answered exactly once.
#pragma once

#include <functional>
#include <string>

#include "app_state.h"
#include "base/json.h"
#include "core/app_handle.h"

namespace trovik {

struct CommandCall {
  std::string name;
  // The argument object as the page sent it (any JSON value), unless the call
  // carried a byte payload instead.
  Json args;
  bool bytes_payload = false;
  // The calling window's application; the shell outlives every call.
  AppHandle* app = nullptr;
  // Takes the one answer: ok with the compact JSON text of the value, or not
  // ok with the compact JSON text of the message (a JSON string). May be
  // called on any thread.
  std::function<void(bool ok, std::string json)> respond;
};

// Starts the call's task and returns true when the name is one of the
// commands; returns false and drops the call unanswered otherwise (the bridge
// then fails it with "Command {name} not found"). Never waits for a body.
bool dispatch_command(const AppState& state, CommandCall call);

}  // namespace trovik
