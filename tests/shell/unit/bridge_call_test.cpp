#include "shell/bridge_call.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace trovik::shell {
namespace {

// A dispatcher that knows one command, "echo", and answers it with its call.
struct EchoDispatch {
  std::vector<commands::CommandCall>* seen;
  bool operator()(const AppState&, commands::CommandCall call) const {
    if (call.name != "echo") return false;
    Json value = {{"args", call.args}, {"bytes", call.bytes_payload}};
    call.respond(true, dump_compact(value));
    seen->push_back(std::move(call));
    return true;
  }
};

TEST(BridgeCall, AnswersEveryMessageOnceAsThePageReadsIt) {
  struct Case {
    std::string message;
    std::string reply;
  };
  const Case cases[] = {
      {R"({"cmd":"echo","args":{"a":1}})", R"({"ok":true,"value":{"args":{"a":1},"bytes":false}})"},
      // No arguments are an empty object; a byte payload is flagged.
      {R"({"cmd":"echo"})", R"({"ok":true,"value":{"args":{},"bytes":false}})"},
      {R"({"cmd":"echo","bytes":true})", R"({"ok":true,"value":{"args":{},"bytes":true}})"},
      {R"({"cmd":"nope","args":{}})", R"({"ok":false,"error":"Command nope not found"})"},
      {R"({"cmd":7})", R"({"ok":false,"error":"The call is not a command"})"},
      {R"(["echo"])", R"({"ok":false,"error":"The call is not a command"})"},
      {"{not json", R"({"ok":false,"error":"The call is not a command"})"},
      // Text the page may send that is not valid reads with U+FFFD.
      {R"({"cmd":"echo","args":{"s":"a\ud800b"}})", R"({"ok":true,"value":{"args":{"s":"a)"
                                                    "\xEF\xBF\xBD"
                                                    R"(b"},"bytes":false}})"},
  };
  for (const Case& c : cases) {
    std::vector<commands::CommandCall> seen;
    core::WindowlessApp app;
    BridgeTarget target{AppState{}, &app, EchoDispatch{&seen}};
    std::vector<std::string> replies;
    run_bridge_call(target, c.message, [&](std::string reply) { replies.push_back(reply); });
    EXPECT_EQ(replies, std::vector<std::string>{c.reply}) << c.message;
    for (const commands::CommandCall& call : seen) EXPECT_EQ(call.app, &app);
  }
}

// A message of the largest size is read; one byte more is refused before
// anything is built of it, as a hostile page's would be.
TEST(BridgeCall, AMessageOverTheLimitIsRefusedUnread) {
  const std::string head = R"({"cmd":"echo","args":{"s":")", tail = R"("}})";
  for (size_t size : {kMaxBridgeMessageBytes, kMaxBridgeMessageBytes + 1}) {
    std::string message = head + std::string(size - head.size() - tail.size(), 'x') + tail;
    std::vector<commands::CommandCall> seen;
    BridgeTarget target{AppState{}, nullptr, EchoDispatch{&seen}};
    std::string reply;
    run_bridge_call(target, message, [&](std::string text) { reply = std::move(text); });
    const bool read = size <= kMaxBridgeMessageBytes;
    EXPECT_EQ(seen.size(), read ? 1u : 0u) << size;
    if (read) {
      EXPECT_TRUE(reply.starts_with(R"({"ok":true,)")) << size;
    } else {
      EXPECT_EQ(reply, R"({"ok":false,"error":"The call is too large"})");
    }
  }
}

// The argument whose value nests too deep is handed on to be named.
TEST(BridgeCall, SaysWhichArgumentNestsTooDeep) {
  const std::string deep = std::string(100, '[') + std::string(100, ']');
  std::vector<commands::CommandCall> seen;
  BridgeTarget target{AppState{}, nullptr, EchoDispatch{&seen}};
  run_bridge_call(target, R"({"cmd":"echo","args":{"a":1,"b":)" + deep + "}}", [](std::string) {});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].args_too_deep);
  EXPECT_EQ(seen[0].too_deep_key, "b");
}

TEST(BridgeCall, AnErrorOfABodyIsItsMessage) {
  BridgeTarget target{AppState{}, nullptr, [](const AppState&, commands::CommandCall call) {
                        call.respond(false, dump_compact(Json("Couldn't end it")));
                        return true;
                      }};
  std::optional<std::string> reply;
  run_bridge_call(target, R"({"cmd":"end_group","args":{"key":"x"}})",
                  [&](std::string text) { reply = text; });
  EXPECT_EQ(reply, R"({"ok":false,"error":"Couldn't end it"})");
  EXPECT_EQ(foreign_page_reply(),
            R"({"ok":false,"error":"Commands are only for the program's own page"})");
}

}  // namespace
}  // namespace trovik::shell
