// The command bridge: window.__TROVIK__.invoke(cmd, args) posts to a
// script-message handler with reply; the answer goes back on the main thread.
#include <atomic>
#include <memory>
#include <thread>

#include "base/json.h"
#include "shell/bridge_call.h"
#include "shell/linux/parts.h"

namespace trovik::shell {
namespace {

// The message handler lives in a script world of its own, which the page's
// scripts cannot reach: WebKit turns whatever is posted to a handler into a
// JavaScriptCore value in this process before any check of ours can look at
// it, and a storm of huge or deeply nested values there (objects by the
// hundred thousand, arrays 400,000 deep) made its allocator fail. The page
// calls through DOM events that carry text alone; the bridge's world posts
// only text within the program's limit, so nothing else reaches WebKit here.
constexpr const char* kWorldName = "trovik-bridge";

// Injected into the program's own pages before any of their scripts: the
// page's side, which asks with a "trovik-call" event ("<id> <message>") and
// is answered with a "trovik-answer" event ("<id> <reply>").
constexpr const char* kPageScript = R"js(
(() => {
  const waiting = new Map();
  let last = 0;
  document.addEventListener('trovik-answer', (e) => {
    const text = e.detail;
    if (typeof text !== 'string') return;
    const space = text.indexOf(' ');
    const settle = waiting.get(text.slice(0, space));
    if (!settle) return;
    waiting.delete(text.slice(0, space));
    settle(text.slice(space + 1));
  });
  const invoke = (cmd, args = {}) => new Promise((resolve, reject) => {
    const bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    const message = JSON.stringify(bytes ? { cmd: String(cmd), bytes: true } : { cmd: String(cmd), args });
    const id = String(++last);
    waiting.set(id, (reply) => {
      const answer = JSON.parse(reply);
      if (answer.ok) resolve(answer.value);
      else reject(answer.error);
    });
    document.dispatchEvent(new CustomEvent('trovik-call', { detail: id + ' ' + message }));
  });
  Object.defineProperty(window, '__TROVIK__', { value: Object.freeze({ invoke }) });
})();
)js";

// The bridge's side, in its own world: text within the limit is posted,
// anything else answered here. %LIMIT% and %TOO_LARGE% are filled in.
constexpr const char* kWorldScript = R"js(
(() => {
  const handler = window.webkit.messageHandlers.trovik;
  const post = handler.postMessage.bind(handler);
  const limit = %LIMIT%;
  const tooLarge = %TOO_LARGE%;
  document.addEventListener('trovik-call', async (e) => {
    const text = e.detail;
    if (typeof text !== 'string') return;
    const space = text.indexOf(' ');
    if (space < 1) return;
    const message = text.slice(space + 1);
    let reply = tooLarge;
    if (message.length <= limit) {
      try {
        reply = String(await post(message));
      } catch (err) {
        reply = JSON.stringify({ ok: false, error: String(err) });
      }
    }
    document.dispatchEvent(new CustomEvent('trovik-answer', { detail: text.slice(0, space) + ' ' + reply }));
  });
})();
)js";

// The world's script with the program's limit and its refusal written in.
std::string world_script() {
  std::string script = kWorldScript;
  auto fill = [&script](std::string_view name, const std::string& value) {
    script.replace(script.find(name), name.size(), value);
  };
  fill("%LIMIT%", std::to_string(kMaxBridgeMessageBytes));
  fill("%TOO_LARGE%", dump_compact(Json(too_large_reply())));
  return script;
}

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
  const std::string in_world = world_script();
  WebKitUserScript* scripts[] = {
      webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr),
      webkit_user_script_new_for_world(in_world.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorldName,
                                       allow, nullptr),
  };
  for (WebKitUserScript* script : scripts) {
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  }
  auto* bridge = new Bridge{view, std::move(target)};  // lives as long as the view
  g_signal_connect(manager, "script-message-with-reply-received::trovik", G_CALLBACK(on_message),
                   bridge);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName,
                                                                         kWorldName);
}

}  // namespace trovik::shell
