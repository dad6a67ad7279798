// The pieces of the GTK shell, each in its own file.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app_state.h"
#include "base/result.h"
#include "commands/dispatch.h"
#include "shell/bridge_call.h"
#include "shell/events.h"

namespace trovik::shell {

// The page's own scheme and the origin of every page file and call under it.
inline constexpr std::string_view kPageScheme = "trovik";
inline constexpr std::string_view kPageOrigin = "trovik://localhost/";
static_assert(kPageOrigin.starts_with(kPageScheme) &&
              kPageOrigin.substr(kPageScheme.size(), 3) == "://");

// Whether the address is a page of the program's own scheme.
bool is_own_page(const char* uri);

// Serves the page table under trovik://localhost/ with the policy header.
void register_page_scheme(WebKitWebContext* context, std::string policy);

// Defines window.__TROVIK__.invoke in the view's top frame when it shows the
// program's own page; its calls are requests to the page's scheme, and so
// are the page's own errors, which the program logs.
void install_bridge(WebKitUserContentManager* manager, WebKitWebView* view, BridgeTarget target);

// The key of the view's bridge ("" without one). Only the test build's
// driver asks, to send requests the bridge's script would not.
std::string bridge_key(WebKitWebView* view);

// Whether the path of a request to the page's scheme is that of a call of
// the bridge: /call/<number>.
bool is_call_path(std::string_view path);

// The path the bridge's script posts the page's errors to: beside the calls,
// where the page's content security policy lets it connect.
inline constexpr std::string_view kErrorPath = "/call/page-error";

// Gives a finished request its response: status, content type, body.
using CallResponder = std::function<void(WebKitURISchemeRequest*, int, std::string)>;

// Answers a request to a call path through the dispatcher, on the main
// thread, once: the bridge's own calls from the program's own page with the
// command's reply, anything else with the foreign page's refusal.
void answer_page_call(WebKitURISchemeRequest* request, CallResponder respond);

// Answers a request to kErrorPath: the bridge's own is logged (log_page_error),
// anything else refused as answer_page_call refuses it.
void answer_page_error(WebKitURISchemeRequest* request, CallResponder respond);

// The longest page error logged, in bytes, and how many different texts of
// the page a run logs at most: a fault that repeats at every poll is logged
// once, and a page that keeps making new ones is cut off.
inline constexpr size_t kLongestPageError = 2000;
inline constexpr size_t kMostPageErrors = 50;

// The texts of the page's errors that a run has logged.
struct PageErrorLog {
  std::set<std::string, std::less<>> texts;
};

// Writes "ERROR page error: <text>" to the log, the text cut to
// kLongestPageError bytes and ill-formed UTF-8 replaced, unless the same text
// was logged before or kMostPageErrors were; whether it wrote it.
bool log_page_error(PageErrorLog& log, std::string_view text);

// The calls of the page documents a view has shown, each handed to the
// dispatcher under the document that made it (named by the id its bridge
// sends), so that however late a call comes, the program knows whether its
// document is gone. At most kMostRunningCalls of a document are with the
// dispatcher at once; the rest wait here, in order. Once another document is
// shown, every document seen before it is gone: its waiting calls that only
// read are answered with commands::kCallerGoneText unrun, and those with the
// dispatcher see the document go (commands::CommandCall::caller_gone); its
// calls that act still run. A page that leaves hundreds of slow reads behind
// thus never holds up the next one: they cannot take every worker of the
// dispatcher's pool, and those that wait never begin.
// Used on one thread (the main thread); answers come on any.
class PageDocuments {
 public:
  static constexpr size_t kMostRunningCalls = 16;

  explicit PageDocuments(BridgeTarget target);

  // Runs the call in `message` (run_bridge_call) for the document `id`;
  // false, with nothing run or answered, for an id that is no document's:
  // empty, over 64 bytes or not of letters, digits, "-" and "_", or one
  // more than a few documents at once.
  bool run(std::string_view id, std::string_view message,
           std::function<void(std::string reply)> reply);

  // The view now shows another document: every document seen so far is gone.
  void new_document_shown();

  struct Document;

 private:
  std::shared_ptr<Document> document(std::string_view id);

  BridgeTarget target_;
  // The documents seen since the last one was shown: in practice the one
  // shown now.
  std::map<std::string, std::shared_ptr<Document>, std::less<>> shown_;
  // The ids of the documents gone lately, and where their late calls go.
  std::deque<std::string> gone_ids_;
  std::shared_ptr<Document> gone_;
};

struct TrayHandlers {
  std::function<void(std::string_view id)> on_menu;
  std::function<void(const TrayEvent&)> on_icon;
};

// The tray icon with its menu: a StatusNotifier item where the desktop has a
// host for one, else an icon in the system tray of X.
Result<void> create_tray_icon(GdkPixbuf* icon, TrayHandlers handlers);

// Prepares desktop notifications; shows one without waiting for it.
void init_notifications(const std::string& app_name);
void show_notification(const std::string& title, const std::string& body);

// Sends GLib's, GTK's and their modules' messages to the log rather than to
// the terminal the program was started from: a busy or missing accessibility
// bus makes the bridge warn, and a user who typed the command should not see
// that noise. Once per process, before GTK starts.
void log_glib_messages();

// Runs the function on the main thread: at once when called there.
void on_main_thread(std::function<void()> fn);

}  // namespace trovik::shell
