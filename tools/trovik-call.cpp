// trovik-call: the test harness. Builds the shared state the way a start does,
// over the data folder that LOCALAPPDATA names, without a window, then runs
// each call through the real dispatcher in order and prints one line per
// call: "OK <compact JSON>" or "ERR <JSON string>".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "commands/dispatch.h"
#include "core/app_handle.h"
#include "core/log.h"
#include "core/runtime.h"
#include "launch_steps.h"
#include "logic/monitor.h"
#include "platform/args.h"
#include "platform/memory.h"
#include "updates/updater.h"

namespace trovik {
namespace {

constexpr const char* kUsage =
    "usage: trovik-call [--warm] [--passes N] [--update-endpoint URL] [--update-key KEY]\n"
    "                   [--update-ca FILE] NAME [JSON] [NAME [JSON]]...\n"
    "  Runs the named commands through the program's dispatcher, without a\n"
    "  window, over the data folder LOCALAPPDATA names; one line per call:\n"
    "  OK <JSON answer> or ERR <JSON text>.\n"
    "  An argument after a NAME that reads as JSON is its payload (else {}).\n"
    "  --warm waits for the script warm-up; --passes N runs N sampling passes\n"
    "  first. quit_app ends the run like the program: later calls are not run.\n"
    "  The --update options replace the build's update address and key and\n"
    "  trust the certificate authorities of FILE (a test server's). A restart\n"
    "  prints RESTART and ends the run.\n";

// An application without a window whose exit code is kept.
class HeadlessApp : public core::WindowlessApp {
 public:
  void exit(int code) override { exit_code = code; }
  // A restart has no answer to wait for: it is the run's last line.
  void restart() override {
    std::fputs("RESTART\n", stdout);
    std::fflush(stdout);
    std::_Exit(0);
  }

  std::optional<int> exit_code;
};

struct Call {
  std::string name;
  Json payload = Json::object();
  // As the bridge reads a page's call: nothing below kMaxCallDepth is built.
  bool too_deep = false;
  std::string too_deep_key;  // the argument whose value nests too deep
};

struct Options {
  bool help = false;
  bool warm = false;
  unsigned passes = 0;
  updates::UpdaterSettings updater = updates::updater_settings();
  std::vector<Call> calls;
};

std::optional<unsigned> parse_count(const std::string& text) {
  if (text.empty() || text.size() > 9 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return static_cast<unsigned>(std::stoul(text));
}

std::optional<Options> parse_options(const std::vector<std::string>& args) {
  Options opts;
  size_t i = 1;
  for (; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      opts.help = true;
      return opts;
    }
    if (args[i] == "--warm") {
      opts.warm = true;
    } else if (args[i] == "--update-endpoint" || args[i] == "--update-key" ||
               args[i] == "--update-ca") {
      if (i + 1 == args.size()) return std::nullopt;
      std::string& slot = args[i] == "--update-endpoint" ? opts.updater.endpoint
                          : args[i] == "--update-key"    ? opts.updater.pubkey
                                                         : opts.updater.ca_file;
      slot = args[++i];
    } else if (args[i] == "--passes") {
      if (i + 1 == args.size()) return std::nullopt;
      auto n = parse_count(args[++i]);
      if (!n) return std::nullopt;
      opts.passes = *n;
    } else {
      break;
    }
  }
  for (; i < args.size(); ++i) {
    // No command name starts with a dash: an option out of place, or unknown.
    if (args[i].starts_with('-')) return std::nullopt;
    Call call{args[i]};
    if (i + 1 < args.size()) {
      bool too_deep = false;
      std::vector<std::string> deep_keys;
      Json payload =
          parse_json_bounded_lossy(args[i + 1], commands::kMaxCallDepth, too_deep, deep_keys);
      if (!payload.is_discarded()) {
        call.payload = std::move(payload);
        call.too_deep = too_deep;
        if (!deep_keys.empty()) call.too_deep_key = deep_keys[0];
        ++i;
      }
    }
    opts.calls.push_back(std::move(call));
  }
  if (opts.calls.empty()) return std::nullopt;
  return opts;
}

// Sampling passes before the calls, a short pause apart so that rates and
// loads have a time base (the program itself waits the sample interval).
void run_sampling_passes(const AppState& state, unsigned passes) {
  for (unsigned i = 0; i < passes; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    logic::sample_system(*state.monitor->lock());
  }
}

std::string run_call(const AppState& state, HeadlessApp& app, Call call) {
  auto answer = std::make_shared<std::promise<std::string>>();
  std::future<std::string> line = answer->get_future();
  std::string name = call.name;
  bool started = commands::dispatch_command(
      state, commands::CommandCall{std::move(call.name), std::move(call.payload), false, &app,
                                   [answer](bool ok, std::string json) {
                                     answer->set_value((ok ? "OK " : "ERR ") + json);
                                   },
                                   call.too_deep, std::move(call.too_deep_key)});
  if (!started) return "ERR " + dump_compact(Json(commands::not_found_text(name)));
  return line.get();
}

int run(int argc, char** argv) {
  platform::tune_allocator();  // as a start of the program does first
  auto opts = parse_options(platform::command_line(argc, argv));
  if (!opts) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (opts->help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  updates::set_updater_settings(opts->updater);
  open_run_log();
  core::WorkHandle warm_up;
  AppState state = build_app_state(&warm_up);
  if (opts->warm) warm_up.wait();
  run_sampling_passes(state, opts->passes);

  HeadlessApp app;
  for (Call& call : opts->calls) {
    std::string line = run_call(state, app, std::move(call)) + "\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
    if (app.exit_code) return *app.exit_code;
  }
  return 0;
}

}  // namespace
}  // namespace trovik

// Ends like the program, once every call is answered: the background work
// (the warm-up) is stopped first; the pools may still run, so nothing they
// use is torn down.
int main(int argc, char** argv) {
  int code = trovik::run(argc, argv);
  trovik::core::stop_background_work();
  trovik::core::exit_process(code);
}
