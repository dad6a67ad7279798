// One call of the page's command bridge, the same on every system: the
// message the page posted in, one reply text out. The shell's page host
// carries both; this side parses the call and hands it to the dispatcher.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app_state.h"
#include "commands/dispatch.h"

namespace trovik::shell {

// What the bridge hands each call to.
struct BridgeTarget {
  AppState state;
  core::AppHandle* app = nullptr;
  std::function<bool(const AppState&, commands::CommandCall)> dispatch;
};

// The reply the page's script reads: {"ok":true,"value":<json>} or
// {"ok":false,"error":<json>}.
std::string bridge_reply(bool ok, const std::string& json);

// The refusal for a call that did not come from the program's own page.
std::string foreign_page_reply();

// The most one call's message may hold: far above any call of the page (its
// largest, a list of process ids or a long path, stay below 100 KB), so that
// a hostile page cannot make the program build values of gigabytes.
inline constexpr size_t kMaxBridgeMessageBytes = 1024 * 1024;

// The refusal of a message over kMaxBridgeMessageBytes.
std::string too_large_reply();

// Runs the call in the message ({"cmd":..,"args":..} or {"cmd":..,"bytes":true})
// and gives `reply` its one answer, on any thread, perhaps before returning.
// A message over kMaxBridgeMessageBytes is refused unread, with
// too_large_reply().
// `caller_gone`, when given, is set once the document that sent the message
// is gone (commands::CommandCall::caller_gone).
void run_bridge_call(const BridgeTarget& target, std::string_view message,
                     std::function<void(std::string reply)> reply,
                     std::shared_ptr<const std::atomic<bool>> caller_gone = nullptr);

}  // namespace trovik::shell
