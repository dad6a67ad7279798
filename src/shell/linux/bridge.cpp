// The command bridge: window.__TROVIK__.invoke(cmd, args) sends each call's
// JSON text to the page's own scheme (src/shell/linux/bridge.js), and the
// reply is the response, given on the main thread. The page's own errors come
// the same way, to be logged.
//
// The program's process reads what a request carries as bytes and never
// builds a JavaScript value of it. A script-message handler would: WebKit
// turns whatever is posted to one into a JavaScriptCore value in this process
// before any check of ours can look at it, and storms of huge or deeply
// nested values there grew the process and, on a busy machine, crashed it
// inside JavaScriptCore. The window has none, not even for the page's errors.
//
// A request carries its text in a header, not in its body: the program never
// asks WebKit for a body, since reading one that holds a Blob (which the page
// can send with any headers it likes) crashed this process inside WebKit.
#include <libsoup/soup.h>
#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "base/hex.h"
#include "base/json.h"
#include "shell/bridge_call.h"
#include "shell/linux/bridge_script.h"
#include "shell/linux/parts.h"

namespace trovik::shell {

// ---- the documents' calls ----------------------------------------------------

struct PageDocuments::Document {
  explicit Document(BridgeTarget t, bool is_gone = false)
      : target(std::move(t)), gone(std::make_shared<std::atomic<bool>>(is_gone)) {}

  const BridgeTarget target;
  // Set once another document is shown; only the main thread sets it.
  const std::shared_ptr<std::atomic<bool>> gone;
  std::mutex mutex;
  size_t running = 0;  // calls with the dispatcher, not yet answered
  std::deque<commands::CommandCall> waiting;
};

namespace {

using Document = PageDocuments::Document;

// How many gone documents' ids are kept to know their late calls by.
constexpr size_t kRememberedGone = 64;
// More documents than this calling at once are none of one view's pages.
constexpr size_t kMostDocuments = 8;

void pump(const std::shared_ptr<Document>& doc);

// A call's place is given back with its answer, and the next waiting call of
// its document goes to the dispatcher.
void finished(const std::shared_ptr<Document>& doc) {
  {
    std::lock_guard lock(doc->mutex);
    --doc->running;
  }
  pump(doc);
}

// Hands the call, which holds one of its document's places, to the dispatcher.
void start(const std::shared_ptr<Document>& doc, commands::CommandCall call) {
  // Shared: the dispatcher drops a call it refuses, and the refusal below
  // still answers it.
  auto answer = std::make_shared<std::function<void(bool, std::string)>>(
      [doc, respond = std::move(call.respond)](bool ok, std::string json) {
        respond(ok, std::move(json));
        finished(doc);
      });
  call.respond = [answer](bool ok, std::string json) { (*answer)(ok, std::move(json)); };
  const std::string name = call.name;
  if (!doc->target.dispatch(doc->target.state, std::move(call))) {
    (*answer)(false, dump_compact(Json(commands::not_found_text(name))));
  }
}

// Starts the document's waiting calls while it has places for them. A call
// answered at once (a refusal, quit_app) comes back here through finished():
// the loop already running on this thread takes the next one, so a long
// queue of such calls never nests.
void pump(const std::shared_ptr<Document>& doc) {
  thread_local bool pumping = false;
  if (pumping) return;
  struct Pumping {
    Pumping() { pumping = true; }
    ~Pumping() { pumping = false; }
    Pumping(const Pumping&) = delete;
    Pumping& operator=(const Pumping&) = delete;
  } now;
  for (;;) {
    commands::CommandCall next;
    {
      std::lock_guard lock(doc->mutex);
      if (doc->waiting.empty() || doc->running >= PageDocuments::kMostRunningCalls) break;
      next = std::move(doc->waiting.front());
      doc->waiting.pop_front();
      ++doc->running;
    }
    start(doc, std::move(next));
  }
}

// The dispatcher of one document's calls: a call that finds every place taken
// waits for one. A name the table does not have is refused at once.
bool admit(const std::shared_ptr<Document>& doc, commands::CommandCall call) {
  if (!commands::find_command(call.name)) return false;
  {
    std::lock_guard lock(doc->mutex);
    if (doc->running >= PageDocuments::kMostRunningCalls) {
      doc->waiting.push_back(std::move(call));
      return true;
    }
    ++doc->running;
  }
  start(doc, std::move(call));
  return true;
}

// The document is gone: its waiting calls that only read are answered unrun.
void drop_waiting_reads(Document& doc) {
  std::vector<commands::CommandCall> dropped;
  {
    std::lock_guard lock(doc.mutex);
    auto reads = std::stable_partition(doc.waiting.begin(), doc.waiting.end(),
                                       [](const commands::CommandCall& call) {
                                         return !commands::find_command(call.name)->reads_only;
                                       });
    std::move(reads, doc.waiting.end(), std::back_inserter(dropped));
    doc.waiting.erase(reads, doc.waiting.end());
  }
  const std::string gone = dump_compact(Json(std::string(commands::kCallerGoneText)));
  for (commands::CommandCall& call : dropped) call.respond(false, gone);
}

bool is_document_id(std::string_view id) {
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
           c == '_';
  });
}

}  // namespace

PageDocuments::PageDocuments(BridgeTarget target)
    : target_(std::move(target)), gone_(std::make_shared<Document>(target_, true)) {}

std::shared_ptr<Document> PageDocuments::document(std::string_view id) {
  if (!is_document_id(id)) return nullptr;
  if (auto it = shown_.find(id); it != shown_.end()) return it->second;
  if (std::find(gone_ids_.begin(), gone_ids_.end(), id) != gone_ids_.end()) return gone_;
  if (shown_.size() >= kMostDocuments) return nullptr;
  return shown_.emplace(std::string(id), std::make_shared<Document>(target_)).first->second;
}

bool PageDocuments::run(std::string_view id, std::string_view message,
                        std::function<void(std::string)> reply) {
  std::shared_ptr<Document> doc = document(id);
  if (!doc) return false;
  BridgeTarget target{
      target_.state, target_.app,
      [doc](const AppState&, commands::CommandCall call) { return admit(doc, std::move(call)); }};
  run_bridge_call(target, message, std::move(reply), doc->gone);
  return true;
}

void PageDocuments::new_document_shown() {
  for (auto& [id, doc] : shown_) {
    doc->gone->store(true);
    drop_waiting_reads(*doc);
    gone_ids_.push_back(id);
  }
  shown_.clear();
  while (gone_ids_.size() > kRememberedGone) gone_ids_.pop_front();
}

// ---- the view's bridge ---------------------------------------------------------

namespace {

constexpr const char* kBridgeData = "trovik-bridge";
constexpr const char* kKeyHeader = "Trovik-Key";
constexpr const char* kDocumentHeader = "Trovik-Document";
constexpr const char* kCallHeader = "Trovik-Call";
constexpr const char* kErrorHeader = "Trovik-Error";
// The longest page error text read: the script sends at most
// kLongestPageError UTF-16 units of one, each three bytes at most.
constexpr size_t kMostErrorBytes = 3 * kLongestPageError;

struct Bridge {
  Bridge(BridgeTarget target, std::string k) : key(std::move(k)), documents(std::move(target)) {}

  const std::string key;
  PageDocuments documents;
  PageErrorLog errors;
};

// A new document replaces the one whose calls may still wait or run: those
// that only read are dropped or stopped, so that the new page's calls do not
// wait behind work whose answers nobody reads.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Bridge*>(data)->documents.new_document_shown();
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

// The page's script with its arguments: the call and error addresses, the
// key, the program's limit and its refusal, and the page errors' bounds.
std::string page_script(const std::string& key) {
  auto text = [](std::string_view s) { return dump_compact(Json(std::string(s))); };
  const std::string origin(kPageOrigin);
  return std::string(kBridgeScript) + "(" + text(origin + "call/") + ", " +
         text(origin + std::string(kErrorPath.substr(1))) + ", " + text(key) + ", " +
         std::to_string(kMaxBridgeMessageBytes) + ", " + text(too_large_reply()) + ", " +
         std::to_string(kMostPageErrors) + ", " + std::to_string(kLongestPageError) + ");";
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

// The view's bridge when the request is its own: a POST from the program's
// own page with the key. Only the request's headers are looked at.
Bridge* own_request(WebKitURISchemeRequest* request) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  auto* bridge =
      view ? static_cast<Bridge*>(g_object_get_data(G_OBJECT(view), kBridgeData)) : nullptr;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (!bridge || !is_own_page(webkit_web_view_get_uri(view)) || !method ||
      std::string_view(method) != "POST" || !headers ||
      !same_key(soup_message_headers_get_one(headers, kKeyHeader), bridge->key)) {
    return nullptr;
  }
  return bridge;
}

std::string_view header(WebKitURISchemeRequest* request, const char* name) {
  const char* value =
      soup_message_headers_get_one(webkit_uri_scheme_request_get_http_headers(request), name);
  return value ? value : "";
}

// The bytes of a percent-encoded header. One that cannot be `most` bytes or
// fewer is not decoded: it gives `most` + 1 bytes, which are refused as too
// large. Ill-formed text gives none.
std::string header_bytes(std::string_view encoded, size_t most) {
  // Each byte takes one to three characters.
  if (encoded.size() > 3 * most) return std::string(most + 1, '\0');
  return percent_decoded(encoded).value_or("");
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
  auto* bridge = new Bridge(std::move(target), new_key());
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
  // Only the program's own page, through its bridge, may call commands.
  Bridge* bridge = own_request(request);
  if (!bridge) {
    pending->answer(403, foreign_page_reply());
    return;
  }
  const std::string message = header_bytes(header(request, kCallHeader), kMaxBridgeMessageBytes);
  auto reply = [pending](std::string text) { pending->answer(200, std::move(text)); };
  if (!bridge->documents.run(header(request, kDocumentHeader), message, reply)) {
    pending->answer(403, foreign_page_reply());
  }
}

void answer_page_error(WebKitURISchemeRequest* request, CallResponder respond) {
  Bridge* bridge = own_request(request);
  if (!bridge) {
    respond(request, 403, foreign_page_reply());
    return;
  }
  const std::string text = header_bytes(header(request, kErrorHeader), kMostErrorBytes);
  if (text.size() > kMostErrorBytes) {
    respond(request, 200, too_large_reply());
    return;
  }
  log_page_error(bridge->errors, text);
  respond(request, 200, bridge_reply(true, "null"));
}

}  // namespace trovik::shell
