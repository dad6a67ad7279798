// A test tool for the shell tests: looks at a program's main window through
// X, closes it as a window manager would, takes screenshots, and stands in
// for the desktop's notification service.
//
//   shell-probe screen           the screen's size, "WxH"
//   shell-probe window PID       "none", or "shown|hidden WxH+X+Y min=WxH"
//   shell-probe close PID        asks the window to close (WM_DELETE_WINDOW)
//   shell-probe place PID WxH    moves the window to the screen's corner and
//                                sizes it, as a window manager would
//   shell-probe screenshot FILE  the whole screen as PNG
//   shell-probe session          holds a connection to the display, printing
//                                "SESSION" once it has it, until killed or
//                                the display ends
//   shell-probe mark             "kept" when the root window carries the mark
//                                of an earlier call (the display has not
//                                reset since), else "new"; then sets it
//   shell-probe notifications    owns org.freedesktop.Notifications; prints
//                                "READY", then "NOTIFY <title>|<body>" for
//                                each notice, until its input closes
//   shell-probe busy             keeps one processor busy until killed
//   shell-probe hold MIB         keeps MIB MiB of memory in use until killed
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdk.h>
#include <gio/gio.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

std::optional<unsigned long> cardinal_property(Display* d, Window w, const char* name) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1, False, XA_CARDINAL, &type,
                         &format, &count, &after, &data) != Success ||
      !data) {
    return std::nullopt;
  }
  std::optional<unsigned long> value;
  if (count == 1 && format == 32) value = *reinterpret_cast<unsigned long*>(data);
  XFree(data);
  return value;
}

std::string text_property(Display* d, Window w, const char* name) {
  XTextProperty prop;
  std::string text;
  if (XGetTextProperty(d, w, &prop, XInternAtom(d, name, False)) && prop.value) {
    text.assign(reinterpret_cast<char*>(prop.value), prop.nitems);
    XFree(prop.value);
  }
  return text;
}

// The top-level window of the process with the role "main".
std::optional<Window> main_window(Display* d, unsigned long pid) {
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return std::nullopt;
  std::optional<Window> found;
  for (unsigned int i = 0; i < n && !found; ++i) {
    if (cardinal_property(d, children[i], "_NET_WM_PID") == pid &&
        text_property(d, children[i], "WM_WINDOW_ROLE") == "main") {
      found = children[i];
    }
  }
  if (children) XFree(children);
  return found;
}

int window_state(Display* d, unsigned long pid) {
  auto w = main_window(d, pid);
  if (!w) {
    std::puts("none");
    return 0;
  }
  XWindowAttributes attrs;
  XGetWindowAttributes(d, *w, &attrs);
  XSizeHints hints{};
  long supplied = 0;
  XGetWMNormalHints(d, *w, &hints, &supplied);
  int min_w = (hints.flags & PMinSize) ? hints.min_width : 0;
  int min_h = (hints.flags & PMinSize) ? hints.min_height : 0;
  std::printf("%s %dx%d+%d+%d min=%dx%d\n", attrs.map_state == IsViewable ? "shown" : "hidden",
              attrs.width, attrs.height, attrs.x, attrs.y, min_w, min_h);
  return 0;
}

int close_window(Display* d, unsigned long pid) {
  auto w = main_window(d, pid);
  if (!w) return 1;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = *w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, *w, False, NoEventMask, &e);
  XSync(d, False);
  return 0;
}

int place_window(Display* d, unsigned long pid, const char* size) {
  auto w = main_window(d, pid);
  unsigned int width = 0, height = 0;
  if (!w || std::sscanf(size, "%ux%u", &width, &height) != 2) return 1;
  XMoveResizeWindow(d, *w, 0, 0, width, height);
  XSync(d, False);
  return 0;
}

int screenshot(const char* file) {
  gdk_init(nullptr, nullptr);
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                               gdk_window_get_height(root));
  bool saved = shot && gdk_pixbuf_save(shot, file, "png", nullptr, nullptr);
  if (shot) g_object_unref(shot);
  return saved ? 0 : 1;
}

// ---- a notification service that prints what it is asked to show ----------

constexpr const char* kNotificationsXml = R"xml(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg direction="out" type="as"/></method>
    <method name="Notify">
      <arg direction="in" type="s"/><arg direction="in" type="u"/><arg direction="in" type="s"/>
      <arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="in" type="as"/>
      <arg direction="in" type="a{sv}"/><arg direction="in" type="i"/><arg direction="out" type="u"/>
    </method>
    <method name="CloseNotification"><arg direction="in" type="u"/></method>
    <method name="GetServerInformation">
      <arg direction="out" type="s"/><arg direction="out" type="s"/>
      <arg direction="out" type="s"/><arg direction="out" type="s"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)xml";

guint32 last_id = 0;

void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
             GVariant* params, GDBusMethodInvocation* call, gpointer) {
  if (std::strcmp(method, "GetCapabilities") == 0) {
    const char* caps[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps));
  } else if (std::strcmp(method, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(
        call, g_variant_new("(ssss)", "shell-probe", "trovik", "1", "1.2"));
  } else if (std::strcmp(method, "Notify") == 0) {
    const char *summary, *body;
    g_variant_get_child(params, 3, "&s", &summary);
    g_variant_get_child(params, 4, "&s", &body);
    std::printf("NOTIFY %s|%s\n", summary, body);
    std::fflush(stdout);
    g_dbus_method_invocation_return_value(call, g_variant_new("(u)", ++last_id));
  } else {
    g_dbus_method_invocation_return_value(call, nullptr);
  }
}

int notifications() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return 1;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kNotificationsXml, nullptr);
  static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
  g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0],
                                    &vtable, nullptr, nullptr, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name_on_connection(
      bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const char*, gpointer) {
        std::puts("READY");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const char*, gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
      },
      loop, nullptr);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(
      in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](GIOChannel* ch, GIOCondition, gpointer loop) -> gboolean {
        char buf[256];
        gsize n = 0;
        if (g_io_channel_read_chars(ch, buf, sizeof buf, &n, nullptr) != G_IO_STATUS_NORMAL ||
            n == 0) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return FALSE;
        }
        return TRUE;
      },
      loop);
  g_main_loop_run(loop);
  return 0;
}

// A desktop's own programs (its window manager, its panel) stay connected to
// the display for the whole session; this stands in for them.
[[noreturn]] void session(Display* d) {
  XSync(d, False);
  std::puts("SESSION");
  std::fflush(stdout);
  // No events were asked for: this waits until Xlib ends the process, as it
  // does when the display goes away.
  for (XEvent e;;) XNextEvent(d, &e);
}

// A reset of the display clears the root window's properties.
int mark(Display* d) {
  const Atom name = XInternAtom(d, "_TROVIK_SHELL_TEST_MARK", False);
  std::puts(cardinal_property(d, DefaultRootWindow(d), "_TROVIK_SHELL_TEST_MARK") ? "kept" : "new");
  const long one = 1;
  XChangeProperty(d, DefaultRootWindow(d), name, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&one), 1);
  XSync(d, False);
  return 0;
}

// Stand-ins for a game and a busy app that game boost acts on.
[[noreturn]] void busy() {
  volatile unsigned long n = 0;
  for (;;) {
    n = n + 1;
  }
}

[[noreturn]] void hold(unsigned long mib) {
  std::vector<char> memory(mib << 20);
  // Written, so that every page is resident.
  std::memset(memory.data(), 1, memory.size());
  std::printf("HOLDING\n");
  std::fflush(stdout);
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  std::string what = argc > 1 ? argv[1] : "";
  if (what == "busy") busy();
  if (what == "hold" && argc == 3) hold(std::strtoul(argv[2], nullptr, 10));
  if (what == "notifications") return notifications();
  if (what == "screenshot" && argc == 3) return screenshot(argv[2]);
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 2;
  if (what == "session") session(d);
  if (what == "mark") return mark(d);
  if (what == "screen") {
    std::printf("%dx%d\n", DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d)));
    return 0;
  }
  if (what == "window" && argc == 3) return window_state(d, std::strtoul(argv[2], nullptr, 10));
  if (what == "close" && argc == 3) return close_window(d, std::strtoul(argv[2], nullptr, 10));
  if (what == "place" && argc == 4) {
    return place_window(d, std::strtoul(argv[2], nullptr, 10), argv[3]);
  }
  std::fprintf(stderr,
               "usage: shell-probe screen | window|close PID | place PID WxH | screenshot FILE | "
               "session | mark | notifications | busy | hold MIB\n");
  return 2;
}
