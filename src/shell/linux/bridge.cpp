// The command bridge: window.__TROVIK__.invoke(cmd, args) posts to a
// script-message handler with reply; the answer goes back on the main thread.
#include <atomic>
#include <memory>
#include <thread>

#include "shell/bridge_call.h"
#include "shell/linux/parts.h"

namespace trovik::shell {
namespace {

// Injected into the program's own pages before any of their scripts.
constexpr const char* kBridgeScript = R"js(
(() => {
  const handler = window.webkit.messageHandlers.trovik;
  const post = handler.postMessage.bind(handler);
  const invoke = async (cmd, args = {}) => {
    const bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    const message = bytes ? { cmd: String(cmd), bytes: true } : { cmd: String(cmd), args };
    const answer = JSON.parse(await post(JSON.stringify(message)));
    if (answer.ok) return answer.value;
    throw answer.error;
  };
  Object.defineProperty(window, '__TROVIK__', { value: Object.freeze({ invoke }) });
})();
)js";

constexpr const char* kHandlerName = "trovik";

// One call's reply, answered at most once, from any thread. The WebKit
// objects it holds are only touched on the main thread.
class PendingReply : public std::enable_shared_from_this<PendingReply> {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  ~PendingReply() {
    on_main_thread([reply = reply_, context = context_] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  void answer(std::string text) {
    if (answered_.exchange(true)) return;
    on_main_thread([self = shared_from_this(), text = std::move(text)] {
      JSCValue* value = jsc_value_new_string(self->context_, text.c_str());
      webkit_script_message_reply_return_value(self->reply_, value);
      g_object_unref(value);
    });
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> answered_{false};
};

struct Bridge {
  WebKitWebView* view;
  BridgeTarget target;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* bridge = static_cast<Bridge*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  // Only the program's own page may call commands.
  if (!is_own_page(webkit_web_view_get_uri(bridge->view)) || !jsc_value_is_string(value)) {
    pending->answer(foreign_page_reply());
    return TRUE;
  }
  // Read where WebKit put it: the call is parsed before this returns, and a
  // message over the limit is refused without another copy.
  char* raw = jsc_value_to_string(value);
  run_bridge_call(bridge->target, raw,
                  [pending](std::string text) { pending->answer(std::move(text)); });
  g_free(raw);
  return TRUE;
}

}  // namespace

void install_bridge(WebKitUserContentManager* manager, WebKitWebView* view, BridgeTarget target) {
  const char* allow[] = {"trovik://localhost/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  auto* bridge = new Bridge{view, std::move(target)};  // lives as long as the view
  g_signal_connect(manager, "script-message-with-reply-received::trovik", G_CALLBACK(on_message),
                   bridge);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName,
                                                                         nullptr);
}

}  // namespace trovik::shell
