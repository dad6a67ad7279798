// Start-up and shutdown: the steps of a start, in order.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "admin/admin.h"
#include "app_state.h"
#include "boost/boost.h"
#include "commands/dispatch.h"
#include "commands/updates.h"
#include "core/log.h"
#include "core/runtime.h"
#include "launch_steps.h"
#include "monitor_loop.h"
#include "platform/args.h"
#include "platform/memory.h"
#include "platform/process_info.h"
#include "platform/thread.h"
#include "shell/app_context.h"
#include "shell/shell.h"
#include "store/settings.h"
#include "store/state.h"
#include "updates/updater.h"

namespace trovik {
namespace {

constexpr size_t kContextStackBytes = 8 * 1024 * 1024;

// ---- the shell's calls into modules that land on their own ------------------
// Each is called at its place in the order; its module fills the body.

// The setup step's first two: the window settings, then the monitor thread.
void apply_window_settings(const AppState& state, core::AppHandle& app) {
  apply_settings(state, &app);
}
void monitor_thread(const AppState& state, core::AppHandle& app, std::stop_token stop) {
  LoopHooks hooks = system_loop_hooks(state, app);
  hooks.stop = std::move(stop);
  // The settings are read at each check: the test build may set others once
  // its window is made.
  hooks.update = {
      .configured = [] { return updates::updates_configured(updates::updater_settings()); },
      .check = [] { return commands::check_for_update_info(updates::updater_settings()); }};
  monitor_loop(state, hooks);
}

// The updater's endpoint and key come from the application context.
void use_context_updater(const shell::AppContext& context) {
  updates::UpdaterSettings config = updates::updater_settings();
  if (!context.updater.endpoints.empty()) config.endpoint = context.updater.endpoints.front();
  config.pubkey = context.updater.pubkey;
  updates::set_updater_settings(std::move(config));
}

// The exit event: the background work stopped (the monitor loop among it),
// so that nothing saves or boosts meanwhile; game boost undone, then the
// state file saved.
void exit_work(const AppState& state) {
  core::stop_background_work();
  boost::restore_game_boost(*state.boost->lock());
  save_state(state);
}

// ---- start-up ----------------------------------------------------------------

shell::ProgramWork program_work(const AppState& state) {
  return {
      .apply_window_settings = [state](core::AppHandle& app) { apply_window_settings(state, app); },
      .start_monitor = [state](core::AppHandle& app) -> Result<void> {
        auto started = core::background_work().start(
            [state, &app](std::stop_token stop) { monitor_thread(state, app, std::move(stop)); });
        if (!started) return started.failure();
        return {};
      },
      .on_exit = [state] { exit_work(state); },
  };
}

[[noreturn]] void start_app(int argc, char** argv) {
  // Before any thread: large short-lived blocks go back to the system.
  platform::tune_allocator();
  // Before any path is touched: a drive without media must not stop the
  // program (or a helper) behind a system error box.
  platform::quiet_error_boxes();

  // 1. The elevated helper modes run before anything touches the disk.
  std::vector<std::string> args = platform::command_line(argc, argv);
  if (auto code = admin::run_helper_mode(args, admin_cleanup_jobs)) core::exit_process(*code);

  // 2-5. The log, the crash handler, the "started" line, the last crash.
  open_run_log();

  // 6-12. AppState from the state file on, then the script warm-up thread.
  AppState state = build_app_state();

  // 13. The shell's parts: single instance, notifications, the state, the
  // command handler, the setup step and the window and run events.
  shell::ShellSetup setup{.state = state,
                          .args = args,
                          .work = program_work(state),
                          .dispatch = commands::dispatch_command};

  // 14. The application context, built on a thread with a large stack.
  std::optional<shell::AppContext> context;
  std::string failure;
  bool ran = platform::run_on_thread(kContextStackBytes, [&context, &failure] {
    try {
      context = shell::build_app_context();
    } catch (...) {
      failure = core::handle_panic(std::current_exception()).message;
    }
  });
  if (!ran) shell::fail_start("failed to spawn thread");
  if (!context) {
    shell::tell_start_failure(failure);
    core::exit_process(101);
  }
  use_context_updater(*context);

  // 15-16. The shell (a second start hands over here and ends with 0), then
  // its event loop until the program is told to end.
  auto code = shell::run_shell(*context, std::move(setup));
  if (!code) shell::fail_start("error while starting Trovik: " + code.error());
  core::exit_process(*code);
}

}  // namespace
}  // namespace trovik

int main(int argc, char** argv) { trovik::start_app(argc, argv); }
