// The test build's driver: runs script lines from standard input in the page
// and prints the results, so the shell tests can look inside the window. It
// also points the updater at a test server when TROVIK_TEST_UPDATE_ENDPOINT,
// TROVIK_TEST_UPDATE_PUBKEY and TROVIK_TEST_UPDATE_CA say so.
//
//   in:  "<id> <body of an async JavaScript function>",
//        "<id> @world <body>" to run it in a script world of its own, or
//        "<id> @size WxH", which sizes the window as a window manager would
//        (the page sees the new size a moment later), "<id> @key", the
//        bridge's key, to send requests its script never sends, or
//        "<id> @release", which lets every held read end (below)
//   out: "RESULT <id> ok <JSON of the value>" or "RESULT <id> err <message>",
//        "EVENT committed <address>" whenever the view begins to show a new
//        document, "EVENT loaded <address>" whenever a page has finished
//        loading, and "EVENT read <path> begins" whenever a held read begins.
//
// A held read is a scan_folder call whose path begins with /trovik-held/: it
// goes through the program's dispatcher as any call does, but its body waits
// until "@release" (or half an hour) and answers with its path. It stands for
// a slow read the page left behind.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include "commands/dispatch.h"
#include "shell/linux/driver.h"
#include "shell/linux/parts.h"
#include "updates/updater.h"

namespace trovik::shell {
namespace {

GtkWindow* the_window = nullptr;
WebKitWebView* the_view = nullptr;

void print_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// ---- held reads ---------------------------------------------------------------

constexpr std::string_view kHeldPrefix = "/trovik-held/";

struct Held {
  std::mutex mutex;
  std::condition_variable released_now;
  bool released = false;
};

Held& held() {
  static Held* h = new Held;  // pool threads may still wait in it at exit
  return *h;
}

void release_held_reads() {
  std::lock_guard lock(held().mutex);
  held().released = true;
  held().released_now.notify_all();
}

Result<Json> held_read(const commands::CommandInput& in) {
  const std::string& path = in.args.text("path");
  print_line("EVENT read " + path + " begins");
  std::unique_lock lock(held().mutex);
  held().released_now.wait_for(lock, std::chrono::minutes(30), [] { return held().released; });
  return Json(path);
}

bool is_held(const commands::CommandCall& call) {
  if (call.name != "scan_folder" || !call.args.is_object()) return false;
  auto path = call.args.find("path");
  return path != call.args.end() && path->is_string() &&
         path->get_ref<const std::string&>().starts_with(kHeldPrefix);
}

void on_result(GObject* view, GAsyncResult* result, gpointer data) {
  std::string id = static_cast<char*>(data);
  g_free(data);
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!value) {
    print_line("RESULT " + id + " err " + (error ? error->message : "no value"));
    if (error) g_error_free(error);
    return;
  }
  char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
  print_line("RESULT " + id + " ok " + (json ? json : "null"));
  g_free(json);
  g_object_unref(value);
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* raw = nullptr;
  gsize length = 0;
  GIOStatus status = g_io_channel_read_line(channel, &raw, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) return FALSE;
  if (!raw) return TRUE;
  std::string line(raw, length);
  g_free(raw);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  auto space = line.find(' ');
  if (space == std::string::npos) return TRUE;
  std::string id = line.substr(0, space);
  std::string body = line.substr(space + 1);
  int width = 0, height = 0;
  if (std::sscanf(body.c_str(), "@size %dx%d", &width, &height) == 2) {
    gtk_window_resize(the_window, width, height);
    print_line("RESULT " + id + " ok null");
    return TRUE;
  }
  if (body == "@release") {
    release_held_reads();
    print_line("RESULT " + id + " ok null");
    return TRUE;
  }
  if (body == "@key") {
    print_line("RESULT " + id + " ok \"" + bridge_key(the_view) + "\"");
    return TRUE;
  }
  const char* world = nullptr;
  if (body.starts_with("@world ")) {
    body.erase(0, 7);
    world = "trovik-test-world";
  }
  webkit_web_view_call_async_javascript_function(the_view, body.c_str(), -1, nullptr, world,
                                                 nullptr, nullptr, on_result, g_strdup(id.c_str()));
  return TRUE;
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED)
    print_line(std::string("EVENT committed ") + webkit_web_view_get_uri(view));
  if (event == WEBKIT_LOAD_FINISHED)
    print_line(std::string("EVENT loaded ") + webkit_web_view_get_uri(view));
}

// The test build may take its updates from a test server: an address, a key
// and the certificate authority that server's certificate comes from.
void use_test_updater() {
  updates::UpdaterSettings config = updates::updater_settings();
  const std::pair<const char*, std::string*> overrides[] = {
      {"TROVIK_TEST_UPDATE_ENDPOINT", &config.endpoint},
      {"TROVIK_TEST_UPDATE_PUBKEY", &config.pubkey},
      {"TROVIK_TEST_UPDATE_CA", &config.ca_file},
  };
  for (const auto& [name, slot] : overrides) {
    if (const char* value = std::getenv(name)) *slot = value;
  }
  updates::set_updater_settings(std::move(config));
}

}  // namespace

BridgeTarget driven_bridge_target(BridgeTarget target) {
  static const commands::CommandBody kHeldBodies[] = {{"scan_folder", held_read}};
  target.dispatch = [dispatch = std::move(target.dispatch)](const AppState& state,
                                                            commands::CommandCall call) {
    if (is_held(call)) return commands::dispatch_with_bodies(kHeldBodies, state, std::move(call));
    return dispatch(state, std::move(call));
  };
  return target;
}

void attach_test_driver(GtkWindow* window, WebKitWebView* view) {
  use_test_updater();
  the_window = window;
  the_view = view;
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, nullptr);
}

}  // namespace trovik::shell
