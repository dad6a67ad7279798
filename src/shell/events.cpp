/*
 * Turns shell events into calls on the app and on the work that start-up supplies, and words the
 * message for a failed start. Setup applies settings, starts the monitor, creates the tray and
 * only then may hide the window; the first error ends it. A close request either goes ahead or
 * hides the window, which the tray or a second start brings back.
 */
#include "shell/events.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "core/log.h"
#include "platform/paths.h"
#include "shell/shell.h"

namespace trovik::shell {

namespace {

constexpr std::string_view kStartErrorPrefix = "error while starting Trovik: ";

struct StartAdvice {
  std::string_view cause;
  std::string_view advice;
};

// What to do about a cause the start error names; the first match wins.
constexpr StartAdvice kStartAdvice[] = {
    {kNoDisplay, "run it inside a graphical session, or under xvfb-run -a to try it without one"},
};
constexpr std::string_view kTryAgain = "try starting it again";

std::string_view advice_for(std::string_view cause) {
  for (const auto& row : kStartAdvice) {
    if (cause.find(row.cause) != std::string_view::npos) return row.advice;
  }
  return kTryAgain;
}

}  // namespace

std::atomic<bool> tray_notice_shown{false};

// The message "error while starting Trovik: no room" gives "Trovik could not start (no room): try
// starting it again", then the log's path. An empty cause leaves out the brackets.
std::string start_failure_text(std::string_view message, const std::filesystem::path& log) {
  std::string_view cause = message;
  if (cause.starts_with(kStartErrorPrefix)) cause.remove_prefix(kStartErrorPrefix.size());
  std::string text = "Trovik could not start";
  if (!cause.empty()) text += " (" + std::string(cause) + ")";
  text += ": ";
  text += advice_for(cause);
  text += "; its log is " + platform::path_to_utf8(log) + ".";
  return text;
}

void tell_start_failure(std::string_view message) {
  std::string line = start_failure_text(message, core::log_file_path()) + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

void fail_start(const std::string& message, std::source_location where) {
  core::handle_panic(std::make_exception_ptr(core::Panic(message, where)), where);
  tell_start_failure(message);
  core::exit_process(101);
}

Result<void> setup_app(ShellApp& app, const std::vector<std::string>& args,
                       const ProgramWork& work) {
  // The functions in work may be empty, and calling an empty std::function throws, so each is
  // tested first.
  if (work.apply_window_settings) work.apply_window_settings(app);
  if (work.start_monitor) {
    if (auto started = work.start_monitor(app); !started) return started;
  }
  // The tray comes before hiding, so that a failure here cannot leave a hidden window with no icon
  // to bring it back.
  if (auto tray = app.create_tray(); !tray) return tray;
  if (starts_hidden(args) && app.has_main_window()) {
    app.hide_main_window();
  }
  return {};
}

bool starts_hidden(const std::vector<std::string>& args) {
  return std::ranges::find(args, "--minimized") != args.end();
}

bool on_close_requested(ShellApp& app, Shared<store::Settings>& settings) {
  bool minimize;
  {
    // The guard lives only in this block: the lock is free again before the window is hidden and
    // the notice sent.
    auto guard = settings.lock();
    if (guard.poisoned()) return true;
    minimize = store::close_action_from_text(guard->close_action) == store::CloseAction::minimize;
  }
  if (!minimize) return true;
  app.hide_main_window();
  // exchange returns the old value, so even with overlapping calls just one sees false and sends
  // the notice.
  if (!tray_notice_shown.exchange(true)) {
    app.notify(std::string(kTrayNoticeTitle), std::string(kTrayNoticeBody));
  }
  return false;
}

void on_exit_event(const ProgramWork& work) {
  if (work.on_exit) work.on_exit();
}

void on_tray_menu(core::AppHandle& app, std::string_view id) {
  if (id == "open") {
    app.show_main_window();
  } else if (id == "quit") {
    app.exit(0);
  }
}

void on_tray_icon(core::AppHandle& app, const TrayEvent& event) {
  if (event.kind == TrayEvent::Kind::click && event.button == MouseButton::left &&
      event.state == ButtonState::up) {
    app.show_main_window();
  }
}

void on_second_instance(core::AppHandle& app, const std::vector<std::string>&, const std::string&) {
  app.show_main_window();
}

}  // namespace trovik::shell
