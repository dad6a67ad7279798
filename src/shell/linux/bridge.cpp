// The command bridge: window.__TROVIK__.invoke(cmd, args) posts each call's
// JSON text to the page's own scheme (src/shell/linux/bridge.js), and the
// reply is the response, given on the main thread.
//
// The program's process reads a call as bytes and never builds a JavaScript
// value of it. A script-message handler would: WebKit turns whatever is
// posted to one into a JavaScriptCore value in this process before any check
// of ours can look at it, and storms of huge or deeply nested values there
// grew the process and, on a busy machine, crashed it inside JavaScriptCore.
#include <libsoup/soup.h>
#include <sys/random.h>

#include <atomic>
#include <memory>

#include "base/hex.h"
#include "base/json.h"
#include "shell/bridge_call.h"
#include "shell/linux/bridge_script.h"
#include "shell/linux/parts.h"

namespace trovik::shell {
namespace {

constexpr const char* kBridgeData = "trovik-bridge";
constexpr const char* kKeyHeader = "Trovik-Key";
// What bridge.js sends each call as. A body of another kind (a Blob, form
// data, bytes) is refused before it is read: WebKit's reading of a Blob body
// crashed this process.
constexpr std::string_view kCallType = "text/plain;charset=UTF-8";

struct Bridge {
  BridgeTarget target;
  std::string key;
  // The shown document's: set once it is gone. Only the main thread swaps it.
  std::shared_ptr<std::atomic<bool>> document_gone = std::make_shared<std::atomic<bool>>(false);
};

// A new document replaces the one whose calls may still wait or run: those
// are dropped or stopped, so that the new page's calls do not wait behind
// work whose answers nobody reads.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* bridge = static_cast<Bridge*>(data);
  bridge->document_gone->store(true);
  bridge->document_gone = std::make_shared<std::atomic<bool>>(false);
}

// 32 random bytes as hex: the key that marks a request as the bridge's own.
std::string new_key() {
  char bytes[32];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  return hex_encode(std::string_view(bytes, sizeof bytes));
}

// The page's script with its arguments: the call address, the key, the
// calls' content type, the program's limit and its refusal.
std::string page_script(const std::string& key) {
  auto text = [](std::string_view s) { return dump_compact(Json(std::string(s))); };
  return std::string(kBridgeScript) + "(" + text(std::string(kPageOrigin) + "call/") + ", " +
         text(key) + ", " + text(kCallType) + ", " + std::to_string(kMaxBridgeMessageBytes) + ", " +
         text(too_large_reply()) + ");";
}

// Equal in time whatever the first difference: the key is a secret.
bool same_key(const char* given, const std::string& key) {
  if (!given) return false;
  std::string_view other(given);
  if (other.size() != key.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < key.size(); ++i) diff |= static_cast<unsigned char>(other[i] ^ key[i]);
  return diff == 0;
}

// The request's body, up to one byte over the limit: enough to refuse a
// larger one without reading the rest.
std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  char chunk[16 * 1024];
  while (body.size() <= kMaxBridgeMessageBytes) {
    gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
    if (n <= 0) break;
    body.append(chunk, static_cast<size_t>(n));
  }
  g_object_unref(stream);
  return body;
}

// One call's request, answered at most once, from any thread. The request is
// only touched on the main thread.
class PendingCall : public std::enable_shared_from_this<PendingCall> {
 public:
  PendingCall(WebKitURISchemeRequest* request, CallResponder respond)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))), respond_(std::move(respond)) {}
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;

  ~PendingCall() {
    on_main_thread([request = request_] { g_object_unref(request); });
  }

  void answer(int status, std::string text) {
    if (answered_.exchange(true)) return;
    on_main_thread([self = shared_from_this(), status, text = std::move(text)]() mutable {
      self->respond_(self->request_, status, std::move(text));
    });
  }

 private:
  WebKitURISchemeRequest* request_;
  CallResponder respond_;
  std::atomic<bool> answered_{false};
};

}  // namespace

void install_bridge(WebKitUserContentManager* manager, WebKitWebView* view, BridgeTarget target) {
  auto* bridge = new Bridge{std::move(target), new_key()};
  const std::string every_page = std::string(kPageOrigin) + "*";
  const char* allow[] = {every_page.c_str(), nullptr};
  const std::string script = page_script(bridge->key);
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(manager, user_script);
  webkit_user_script_unref(user_script);
  g_object_set_data_full(G_OBJECT(view), kBridgeData, bridge,
                         [](gpointer p) { delete static_cast<Bridge*>(p); });
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), bridge);
}

std::string bridge_key(WebKitWebView* view) {
  const auto* bridge = static_cast<const Bridge*>(g_object_get_data(G_OBJECT(view), kBridgeData));
  return bridge ? bridge->key : std::string();
}

void answer_page_call(WebKitURISchemeRequest* request, CallResponder respond) {
  auto pending = std::make_shared<PendingCall>(request, std::move(respond));
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const auto* bridge =
      view ? static_cast<const Bridge*>(g_object_get_data(G_OBJECT(view), kBridgeData)) : nullptr;
  // Only the program's own page, through its bridge, may call commands.
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (!bridge || !is_own_page(webkit_web_view_get_uri(view)) || !method ||
      std::string_view(method) != "POST" || !headers ||
      !same_key(soup_message_headers_get_one(headers, kKeyHeader), bridge->key)) {
    pending->answer(403, foreign_page_reply());
    return;
  }
  const char* type = soup_message_headers_get_one(headers, "Content-Type");
  if (!type || std::string_view(type) != kCallType) {
    pending->answer(403, foreign_page_reply());
    return;
  }
  run_bridge_call(
      bridge->target, read_body(request),
      [pending](std::string text) { pending->answer(200, std::move(text)); },
      bridge->document_gone);
}

}  // namespace trovik::shell
