// The Linux shell: GTK 3 with a WebKitGTK view showing the embedded page.
#include <glib-unix.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <thread>

#include "core/log.h"
#include "platform/paths.h"
#include "platform/restart.h"
#include "shell/linux/driver.h"
#include "shell/linux/instance.h"
#include "shell/linux/parts.h"
#include "shell/page_files.h"
#include "shell/shell.h"

namespace trovik::shell {
namespace {

namespace fs = std::filesystem;

std::thread::id main_thread_id;

gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_function(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// The page's icon, when the page carries one.
GdkPixbuf* load_icon() {
  auto bytes = load_page_file("/icon.png");
  if (!bytes) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GdkPixbuf* icon = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()), bytes->size(),
                              nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    icon = gdk_pixbuf_loader_get_pixbuf(loader);
    if (icon) g_object_ref(icon);
  }
  g_object_unref(loader);
  return icon;
}

// A graphics device that WebKit can draw with. Without one its compositing
// runs on an emulated GPU (llvmpipe), where every frame costs tens of
// milliseconds of processor time: drawing straight into the window costs a
// few times less.
bool has_render_node() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

struct Listener;

class GtkShell final : public ShellApp {
 public:
  GtkShell(const AppContext& context, ShellSetup setup)
      : context_(context), setup_(std::move(setup)) {}

  Result<int> run();

  bool has_main_window() override { return window_alive_.load(); }
  void set_always_on_top(bool on) override {
    with_window([on](GtkWindow* w) { gtk_window_set_keep_above(w, on); });
  }
  void set_fullscreen(bool on) override {
    with_window([on](GtkWindow* w) { on ? gtk_window_fullscreen(w) : gtk_window_unfullscreen(w); });
  }
  void maximize() override { with_window(gtk_window_maximize); }
  void unmaximize() override { with_window(gtk_window_unmaximize); }
  void show_main_window() override {
    with_window([this](GtkWindow* w) {
      start_hidden_ = false;
      gtk_widget_show_all(GTK_WIDGET(w));
      gtk_window_deiconify(w);
      gtk_window_present(w);
    });
  }
  void hide_main_window() override {
    with_window([this](GtkWindow* w) {
      start_hidden_ = true;
      gtk_widget_hide(GTK_WIDGET(w));
    });
  }
  void notify(const std::string& title, const std::string& body) override {
    show_notification(title, body);
  }
  void exit(int code) override {
    on_main_thread([this, code] {
      exit_code_ = code;
      if (loop_running_) gtk_main_quit();
    });
  }
  void restart() override {
    on_main_thread([this] {
      restart_ = true;
      exit_code_ = 0;
      if (loop_running_) gtk_main_quit();
    });
  }
  Result<void> create_tray() override {
    return create_tray_icon(icon_,
                            {.on_menu = [this](std::string_view id) { on_tray_menu(*this, id); },
                             .on_icon = [this](const TrayEvent& e) { on_tray_icon(*this, e); }});
  }

 private:
  void with_window(std::function<void(GtkWindow*)> fn) {
    on_main_thread([this, fn = std::move(fn)] {
      if (window_) fn(window_);
    });
  }

  void listen_for_handovers(int listener);
  void end_on_signals();
  void start_window();
  WebKitWebView* make_view();

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer);
  static gboolean refuse_drop(GtkWidget*, GdkDragContext* drag, gint, gint, guint time, gpointer);

  const AppContext& context_;
  ShellSetup setup_;
  GtkWindow* window_ = nullptr;
  std::atomic<bool> window_alive_{false};
  GdkPixbuf* icon_ = nullptr;
  Listener* listener_ = nullptr;
  bool start_hidden_ = false;
  bool loop_running_ = false;
  bool restart_ = false;
  int exit_code_ = 0;
};

// ---- hand-overs from later starts ------------------------------------------

struct Connection {
  GtkShell* shell;
  instance::Fd fd;
  instance::Reader reader;
  guint watch = 0;
  guint timer = 0;
};

int open_connections = 0;
constexpr int kMaxConnections = 8;

void close_connection(Connection* c) {
  if (c->watch) g_source_remove(c->watch);
  if (c->timer) g_source_remove(c->timer);
  --open_connections;
  delete c;
}

gboolean on_connection_readable(gint fd, GIOCondition, gpointer data) {
  auto* c = static_cast<Connection*>(data);
  auto state = c->reader.read_from(fd);
  if (state == instance::Reader::State::more) return G_SOURCE_CONTINUE;
  c->watch = 0;
  GtkShell* shell = c->shell;
  bool done = state == instance::Reader::State::done;
  if (done) instance::acknowledge(fd);
  auto handover = instance::decode_handover(c->reader.text());
  // Closed before the window is shown: nothing that runs meanwhile may find
  // the connection still there.
  close_connection(c);
  if (done) on_second_instance(*shell, handover.args, handover.cwd);
  return G_SOURCE_REMOVE;
}

gboolean on_connection_late(gpointer data) {
  auto* c = static_cast<Connection*>(data);
  c->timer = 0;
  close_connection(c);
  return G_SOURCE_REMOVE;
}

struct Listener {
  GtkShell* shell;
  instance::Fd fd;
};

gboolean on_listener_readable(gint fd, GIOCondition, gpointer data) {
  auto* listener = static_cast<Listener*>(data);
  while (auto conn = instance::accept_peer(fd)) {
    if (open_connections >= kMaxConnections) continue;  // closed as it goes
    ++open_connections;
    auto* c = new Connection{listener->shell, std::move(conn), {}, 0, 0};
    c->watch = g_unix_fd_add(c->fd.get(), G_IO_IN, on_connection_readable, c);
    c->timer = g_timeout_add(instance::kHandoverReadMs, on_connection_late, c);
  }
  return G_SOURCE_CONTINUE;
}

void GtkShell::listen_for_handovers(int listener) {
  listener_ = new Listener{this, instance::Fd(listener)};  // lives as long as the process
  g_unix_fd_add(listener_->fd.get(), G_IO_IN, on_listener_readable, listener_);
}

// ---- the end of a session, kill and Ctrl+C -----------------------------------

// Each ends the event loop as "Quit" does, so the exit event runs; a signal
// that comes while it runs finds the loop already ended.
void GtkShell::end_on_signals() {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        signal,
        +[](gpointer self) -> gboolean {
          static_cast<GtkShell*>(self)->exit(0);
          return G_SOURCE_CONTINUE;
        },
        this);
  }
}

// ---- the main window --------------------------------------------------------

gboolean GtkShell::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  return on_close_requested(*shell, *shell->setup_.state.settings) ? FALSE : TRUE;
}

void GtkShell::on_destroy(GtkWidget*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  shell->window_ = nullptr;
  shell->window_alive_ = false;
  // The last window is gone: the event loop ends.
  shell->exit(0);
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (!is_own_page(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// Files and text dragged in from other programs are refused; drags inside
// the page have a source widget and go on.
gboolean GtkShell::refuse_drop(GtkWidget*, GdkDragContext* drag, gint, gint, guint time, gpointer) {
  if (gtk_drag_get_source_widget(drag)) return FALSE;
  gdk_drag_status(drag, static_cast<GdkDragAction>(0), time);
  return TRUE;
}

WebKitWebView* GtkShell::make_view() {
  // WebKit's memory pressure monitor reads the system's memory figures every
  // one to five seconds for as long as the program runs, hidden or not, which
  // costs more than the rest of the hidden program; the page is small enough
  // not to need its warnings.
  g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE);
  WebKitWebsiteDataManager* data = nullptr;
  const fs::path folder = core::data_dir() / "webview";
  if (core::ready_data_subfolder(folder)) {
    std::string base = platform::path_to_utf8(folder);
    std::string cache = platform::path_to_utf8(folder / "cache");
    data = WEBKIT_WEBSITE_DATA_MANAGER(
        g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", base.c_str(),
                     "base-cache-directory", cache.c_str(), nullptr));
  } else {
    // Nowhere private to keep it: the page's data stays in memory.
    data = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data);
  register_page_scheme(web, context_.content_security_policy);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web,
                                            "user-content-manager", content, nullptr));
  install_bridge(content, view, driven_bridge_target({setup_.state, this, setup_.dispatch}));

  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (!has_render_node()) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(
      view, "permission-request",
      G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) -> gboolean {
        webkit_permission_request_deny(request);
        return TRUE;
      }),
      nullptr);
  g_signal_connect(view, "drag-motion", G_CALLBACK(refuse_drop), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(refuse_drop), nullptr);
  return view;
}

void GtkShell::start_window() {
  const WindowConfig& config = context_.main_window;
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_widget_set_name(GTK_WIDGET(window_), config.label.c_str());
  gtk_window_set_role(window_, config.label.c_str());
  gtk_window_set_title(window_, config.title.c_str());
  gtk_window_set_default_size(window_, config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (config.centered) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  if (icon_) gtk_window_set_icon(window_, icon_);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

  WebKitWebView* view = make_view();
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view));
  std::string page =
      std::string(kPageOrigin) + config.page.substr(config.page.starts_with('/') ? 1 : 0);
  webkit_web_view_load_uri(view, page.c_str());
  gtk_widget_realize(GTK_WIDGET(window_));
  window_alive_ = true;
  attach_test_driver(window_, view);

  // The setup step may hide the window ("--minimized"): it is shown after it,
  // so a hidden start never flashes on the screen.
  if (auto ready = setup_app(*this, setup_.args, setup_.work); !ready) fail_start(ready.error());
  if (!start_hidden_) gtk_widget_show_all(GTK_WIDGET(window_));
}

Result<int> GtkShell::run() {
  std::string handover = instance::encode_handover(instance::current_folder(), setup_.args);
  // No folder at all: the claim finds none and the program runs on its own.
  const fs::path claimed = instance::instance_folder().value_or(fs::path());
  auto claim = instance::claim(claimed, handover);
  if (claim.role == instance::Role::handed_over) {
    if (!claim.answered) {
      core::write_log("ERROR", "Trovik is already running but did not answer; this start ends");
    }
    return 0;
  }
  end_on_signals();

  log_glib_messages();
  if (!gtk_init_check(nullptr, nullptr)) return err("cannot open the display");
  init_notifications(context_.product_name);
  icon_ = load_icon();
  if (claim.listener) listen_for_handovers(claim.listener.release());

  g_idle_add_full(G_PRIORITY_HIGH, run_once, new std::function<void()>([this] { start_window(); }),
                  delete_function);
  loop_running_ = true;
  gtk_main();
  loop_running_ = false;
  // A start from now on finds no one to hand over to and runs on its own.
  if (listener_) listener_->fd = instance::Fd();
  on_exit_event(setup_.work);
  if (claim.role == instance::Role::first) instance::remove_temporary_runtime_folder(claimed);
  // The lock stays taken until the process ends, or until a restart replaces
  // this image (it is closed on exec).
  (void)claim.lock.release();
  if (restart_) {
    if (auto restarted = platform::restart_program(setup_.args); !restarted) {
      core::write_log("ERROR", "restart: " + restarted.error());
    }
  }
  return exit_code_;
}

}  // namespace

namespace {

GLogWriterOutput write_glib_log(GLogLevelFlags level, const GLogField* fields, gsize count,
                                gpointer) {
  const char* domain = nullptr;
  const char* message = nullptr;
  for (gsize i = 0; i < count; ++i) {
    std::string_view key = fields[i].key;
    if (key == "GLIB_DOMAIN") domain = static_cast<const char*>(fields[i].value);
    if (key == "MESSAGE") message = static_cast<const char*>(fields[i].value);
  }
  if (!message || g_log_writer_default_would_drop(level, domain)) return G_LOG_WRITER_HANDLED;
  const bool severe = (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) != 0;
  core::write_log(severe ? "ERROR" : "INFO",
                  std::string(domain ? domain : "GLib") + ": " + message);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void log_glib_messages() { g_log_set_writer_func(write_glib_log, nullptr, nullptr); }

void on_main_thread(std::function<void()> fn) {
  if (std::this_thread::get_id() == main_thread_id) {
    fn();
    return;
  }
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(fn)),
                  delete_function);
}

Result<int> run_shell(const AppContext& context, ShellSetup setup) {
  main_thread_id = std::this_thread::get_id();
  // The shell serves every call until the process ends: it is never freed.
  auto* shell = new GtkShell(context, std::move(setup));
  return shell->run();
}

}  // namespace trovik::shell
