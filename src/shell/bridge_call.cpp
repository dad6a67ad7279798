#include "shell/bridge_call.h"

#include <memory>

#include "base/json.h"
#include "commands/table.h"

namespace trovik {
namespace {

std::string message_text(const std::string& text) { return dump_compact(Json(text)); }

}  // namespace

std::string bridge_reply(bool ok, const std::string& json) {
  return ok ? R"({"ok":true,"value":)" + json + "}" : R"({"ok":false,"error":)" + json + "}";
}

std::string foreign_page_reply() {
  return bridge_reply(false, message_text("Commands are only for the program's own page"));
}

void run_bridge_call(const BridgeTarget& target, std::string_view message,
                     std::function<void(std::string reply)> reply) {
  bool too_deep = false;
  std::vector<std::string> deep_keys;
  Json call_json = parse_json_bounded(message, kMaxCallDepth, too_deep, deep_keys);
  if (!call_json.is_object() || !call_json.contains("cmd") || !call_json["cmd"].is_string()) {
    reply(bridge_reply(false, message_text("The call is not a command")));
    return;
  }
  CommandCall call;
  call.name = call_json["cmd"].get<std::string>();
  call.bytes_payload = call_json.contains("bytes") && call_json["bytes"].is_boolean() &&
                       call_json["bytes"].get<bool>();
  // Moved, never copied: on the main thread the tree is only handed on.
  call.args = call_json.contains("args") ? std::move(call_json["args"]) : Json::object();
  call.args_too_deep = too_deep;
  if (deep_keys.size() >= 2 && deep_keys[0] == "args") call.too_deep_key = deep_keys[1];
  call.app = target.app;
  // The dispatcher drops a call it refuses: the reply is shared so that the
  // refusal below can still answer.
  auto answer = std::make_shared<std::function<void(std::string)>>(std::move(reply));
  call.respond = [answer](bool ok, std::string json) { (*answer)(bridge_reply(ok, json)); };
  std::string name = call.name;
  if (!target.dispatch(target.state, std::move(call))) {
    (*answer)(bridge_reply(false, message_text(not_found_text(name))));
  }
}

}  // namespace trovik
