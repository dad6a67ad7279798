// The tray icon: an Ayatana AppIndicator, whose StatusNotifier host draws the
// icon and opens the menu. Where the desktop has no such host, the indicator
// falls back to an icon in the X system tray, which this file makes itself so
// that left clicks reach on_tray_icon and the right button opens the menu.
#include <libayatana-appindicator/app-indicator.h>

#include "core/log.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "shell/linux/instance.h"
#include "shell/linux/parts.h"

namespace trovik::shell {
namespace {

namespace fs = std::filesystem;

struct Tray {
  TrayHandlers handlers;
  GtkWidget* menu = nullptr;
  GdkPixbuf* icon = nullptr;
};

Tray* the_tray = nullptr;  // one per process, never freed

// ---- the fallback icon in the X system tray --------------------------------

TrayEvent event_of(const GdkEventButton* e, ButtonState state) {
  TrayEvent event;
  event.kind =
      e->type == GDK_2BUTTON_PRESS ? TrayEvent::Kind::double_click : TrayEvent::Kind::click;
  event.button = e->button == 1   ? MouseButton::left
                 : e->button == 3 ? MouseButton::right
                                  : MouseButton::middle;
  event.state = state;
  return event;
}

gboolean on_press(GtkStatusIcon*, GdkEventButton* e, gpointer) {
  the_tray->handlers.on_icon(event_of(e, ButtonState::down));
  return FALSE;
}

gboolean on_release(GtkStatusIcon*, GdkEventButton* e, gpointer) {
  the_tray->handlers.on_icon(event_of(e, ButtonState::up));
  return FALSE;
}

void on_popup(GtkStatusIcon* icon, guint button, guint time, gpointer) {
  gtk_menu_popup(GTK_MENU(the_tray->menu), nullptr, nullptr, gtk_status_icon_position_menu, icon,
                 button, time);
}

GtkStatusIcon* make_status_icon(AppIndicator*) {
  GtkStatusIcon* icon = the_tray->icon
                            ? gtk_status_icon_new_from_pixbuf(the_tray->icon)
                            : gtk_status_icon_new_from_icon_name("utilities-system-monitor");
  gtk_status_icon_set_tooltip_text(icon, std::string(kTrayTooltip).c_str());
  gtk_status_icon_set_title(icon, "Trovik");
  g_signal_connect(icon, "button-press-event", G_CALLBACK(on_press), nullptr);
  g_signal_connect(icon, "button-release-event", G_CALLBACK(on_release), nullptr);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(on_popup), nullptr);
  gtk_status_icon_set_visible(icon, TRUE);
  return icon;
}

void drop_status_icon(AppIndicator*, GtkStatusIcon* icon) {
  gtk_status_icon_set_visible(icon, FALSE);
  g_object_unref(icon);
}

// ---- an AppIndicator whose fallback is the icon above ----------------------

struct TrovikIndicator {
  AppIndicator parent;
};
struct TrovikIndicatorClass {
  AppIndicatorClass parent_class;
};

// GObject's type macro casts in C style.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
G_DEFINE_TYPE(TrovikIndicator, trovik_indicator, APP_INDICATOR_TYPE)
#pragma GCC diagnostic pop

void trovik_indicator_class_init(TrovikIndicatorClass* klass) {
  auto* base = APP_INDICATOR_CLASS(klass);
  base->fallback = make_status_icon;
  base->unfallback = drop_status_icon;
}

void trovik_indicator_init(TrovikIndicator*) {}

// StatusNotifier hosts take icons by name from a folder: the page's icon is
// written to the data folder for them, or to the private runtime folder when
// the data folder is not the user's own. The file is made new, never written
// through a link.
std::optional<fs::path> icon_folder_for_hosts(GdkPixbuf* icon) {
  if (!icon) return std::nullopt;
  std::optional<fs::path> folder = core::data_dir() / "icons";
  if (!core::ready_data_subfolder(*folder)) folder = instance::runtime_folder();
  if (!folder) return std::nullopt;
  gchar* png = nullptr;
  gsize size = 0;
  if (!gdk_pixbuf_save_to_buffer(icon, &png, &size, "png", nullptr, nullptr)) return std::nullopt;
  auto written = platform::write_new_file(*folder / "trovik.png", std::string_view(png, size));
  g_free(png);
  if (!written) return std::nullopt;
  return folder;
}

void on_item(GtkMenuItem*, gpointer id) {
  the_tray->handlers.on_menu(static_cast<const char*>(id));
}

}  // namespace

Result<void> create_tray_icon(GdkPixbuf* icon, TrayHandlers handlers) {
  the_tray = new Tray{std::move(handlers), gtk_menu_new(), icon};
  GtkWidget* open = nullptr;
  for (const auto& item : kTrayMenu) {
    GtkWidget* widget = gtk_menu_item_new_with_label(std::string(item.text).c_str());
    if (!widget) return err("failed to create the tray menu");
    g_signal_connect(widget, "activate", G_CALLBACK(on_item), const_cast<char*>(item.id.data()));
    gtk_menu_shell_append(GTK_MENU_SHELL(the_tray->menu), widget);
    if (item.id == "open") open = widget;
  }
  gtk_widget_show_all(the_tray->menu);

  auto folder = icon_folder_for_hosts(icon);
  auto* indicator = APP_INDICATOR(
      g_object_new(trovik_indicator_get_type(), "id", "trovik", "category", "ApplicationStatus",
                   "icon-name", folder ? "trovik" : "utilities-system-monitor", "icon-theme-path",
                   folder ? folder->c_str() : nullptr, nullptr));
  if (!indicator) return err("failed to create the tray icon");
  app_indicator_set_title(indicator, "Trovik");
  app_indicator_set_menu(indicator, GTK_MENU(the_tray->menu));
  // Hosts send the primary click to the menu; the middle button opens the window.
  app_indicator_set_secondary_activate_target(indicator, open);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return {};
}

}  // namespace trovik::shell
