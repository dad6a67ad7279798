// Desktop notifications through libnotify. Showing one is a call on the
// session bus that may wait on the notification service, so it runs as
// background work; every failure is ignored.
#include <libnotify/notify.h>

#include <mutex>
#include <stop_token>

#include "core/runtime.h"
#include "shell/linux/parts.h"

namespace trovik::shell {
namespace {

std::mutex& notify_mutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}

}  // namespace

void init_notifications(const std::string& app_name) { notify_init(app_name.c_str()); }

void show_notification(const std::string& title, const std::string& body) {
  // No thread, no notice.
  (void)core::background_work().start([title, body](std::stop_token) {
    std::lock_guard lock(notify_mutex());
    NotifyNotification* note = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    GError* error = nullptr;
    notify_notification_show(note, &error);
    if (error) g_error_free(error);
    g_object_unref(note);
  });
}

}  // namespace trovik::shell
