// Start-up and shutdown.
#include <cstdlib>
#include <string>
#include <vector>

#include "admin/admin.h"
#include "core/startup.h"
#include "platform/args.h"

namespace trovik {
namespace {

int start_app(int argc, char** argv) {
  std::vector<std::string> args = platform::command_line(argc, argv);

  // 1. The elevated helper modes run before anything touches the disk.
  if (auto code = run_helper_mode(args)) return *code;

  // 2-5. The log, the crash handler, the "started" line, the last crash.
  open_run_log();

  // 6-12. The shared state, from the state file on.
  AppState state = build_app_state();
  (void)state;
  return 0;
}

}  // namespace
}  // namespace trovik

int main(int argc, char** argv) { return trovik::start_app(argc, argv); }
