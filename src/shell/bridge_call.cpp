#include "shell/bridge_call.h"

#include <memory>

#include "base/json.h"
#include "commands/table.h"
#include "platform/memory.h"

namespace trovik::shell {
namespace {

// A call whose message or answer is this large leaves much free memory
// behind it: far more than the page's usual calls and answers.
constexpr size_t kLargeCallBytes = 256 * 1024;

std::string message_text(const std::string& text) { return dump_compact(Json(text)); }

}  // namespace

std::string bridge_reply(bool ok, const std::string& json) {
  return ok ? R"({"ok":true,"value":)" + json + "}" : R"({"ok":false,"error":)" + json + "}";
}

std::string foreign_page_reply() {
  return bridge_reply(false, message_text("Commands are only for the program's own page"));
}

std::string too_large_reply() { return bridge_reply(false, message_text("The call is too large")); }

void run_bridge_call(const BridgeTarget& target, std::string_view message,
                     std::function<void(std::string reply)> reply,
                     std::shared_ptr<const std::atomic<bool>> caller_gone) {
  // A large message leaves much free behind it once done, whether it is
  // refused, not a command or answered: it is given back at the next quiet
  // moment.
  if (message.size() >= kLargeCallBytes) {
    platform::expect_large_frees();
    platform::give_back_free_memory_soon();
  }
  if (message.size() > kMaxBridgeMessageBytes) {
    reply(too_large_reply());
    return;
  }
  bool too_deep = false;
  std::vector<std::string> deep_keys;
  Json call_json = parse_json_bounded_lossy(message, commands::kMaxCallDepth, too_deep, deep_keys);
  if (!call_json.is_object() || !call_json.contains("cmd") || !call_json["cmd"].is_string()) {
    reply(bridge_reply(false, message_text("The call is not a command")));
    return;
  }
  reply = [reply = std::move(reply)](std::string text) {
    if (text.size() >= kLargeCallBytes) platform::give_back_free_memory_soon();
    reply(std::move(text));
  };
  commands::CommandCall call;
  call.name = call_json["cmd"].get<std::string>();
  call.bytes_payload = call_json.contains("bytes") && call_json["bytes"].is_boolean() &&
                       call_json["bytes"].get<bool>();
  // Moved, never copied: on the main thread the tree is only handed on.
  call.args = call_json.contains("args") ? std::move(call_json["args"]) : Json::object();
  call.args_too_deep = too_deep;
  if (deep_keys.size() >= 2 && deep_keys[0] == "args") call.too_deep_key = deep_keys[1];
  call.app = target.app;
  call.caller_gone = std::move(caller_gone);
  // The dispatcher drops a call it refuses: the reply is shared so that the
  // refusal below can still answer.
  auto answer = std::make_shared<std::function<void(std::string)>>(std::move(reply));
  call.respond = [answer](bool ok, std::string json) { (*answer)(bridge_reply(ok, json)); };
  std::string name = call.name;
  if (!target.dispatch(target.state, std::move(call))) {
    (*answer)(bridge_reply(false, message_text(commands::not_found_text(name))));
  }
}

}  // namespace trovik::shell
