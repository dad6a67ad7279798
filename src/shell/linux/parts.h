// The pieces of the GTK shell, each in its own file.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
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
// program's own page; its calls are requests to the page's scheme.
void install_bridge(WebKitUserContentManager* manager, WebKitWebView* view, BridgeTarget target);

// Writes the errors of the program's own page to the program's log, each
// text once.
void log_page_errors(WebKitUserContentManager* manager);

// The key of the view's bridge ("" without one). Only the test build's
// driver asks, to send requests the bridge's script would not.
std::string bridge_key(WebKitWebView* view);

// Whether the path of a request to the page's scheme is that of a call of
// the bridge: /call/<number>.
bool is_call_path(std::string_view path);

// Gives a finished request its response: status, content type, body.
using CallResponder = std::function<void(WebKitURISchemeRequest*, int, std::string)>;

// Answers a request to a call path through the dispatcher, on the main
// thread, once: the bridge's own calls from the program's own page with the
// command's reply, anything else with the foreign page's refusal.
void answer_page_call(WebKitURISchemeRequest* request, CallResponder respond);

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
