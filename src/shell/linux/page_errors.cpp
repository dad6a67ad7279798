// The page's own errors (an exception nothing caught, a rejection nothing
// handled, a fault the page reports itself, such as a size rule outside the
// sheet's dialect) go to the program's log, as the other engines' tests see
// them: WebKitGTK keeps them to its inspector, which the window has not.
#include <set>
#include <string>

#include "core/log.h"
#include "shell/linux/parts.h"

namespace trovik::shell {
namespace {

constexpr const char* kHandler = "trovikPageError";
// A fault that repeats at every poll is logged once; a page that keeps
// making new ones is cut off after this many.
constexpr size_t kMostLogged = 50;
constexpr size_t kLongestText = 2000;

// Posts each error's message and where it was raised.
constexpr const char* kScript = R"js((() => {
  const post = text => { try { window.webkit.messageHandlers.trovikPageError.postMessage(String(text)); } catch {} };
  const where = e => (e.filename ? ` (${e.filename}:${e.lineno})` : '');
  addEventListener('error', e => post((e.error ? String(e.error) : e.message) + where(e)));
  addEventListener('unhandledrejection', e => post(`unhandled rejection: ${e.reason}`));
})();)js";

struct Logged {
  std::set<std::string> texts;
};

void on_page_error(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* logged = static_cast<Logged*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value) || logged->texts.size() >= kMostLogged) return;
  char* raw = jsc_value_to_string(value);
  std::string text(raw ? raw : "");
  g_free(raw);
  if (text.size() > kLongestText) text.resize(kLongestText);
  if (!logged->texts.insert(text).second) return;
  core::write_log("ERROR", "page error: " + text);
}

}  // namespace

void log_page_errors(WebKitUserContentManager* manager) {
  if (!webkit_user_content_manager_register_script_message_handler(manager, kHandler)) return;
  g_signal_connect_data(
      manager, "script-message-received::trovikPageError", G_CALLBACK(on_page_error), new Logged,
      [](gpointer p, GClosure*) { delete static_cast<Logged*>(p); }, GConnectFlags{});
  const char* allow[] = {"trovik://localhost/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(kScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace trovik::shell
