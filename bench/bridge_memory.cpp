// The program's memory after a storm of hostile bridge messages: the shared
// state built as a start builds it (over a data folder of its own), then
// messages as a hostile page would post them through the bridge's call
// handling and the real dispatcher: small calls, unknown commands, arguments
// nested 100,000 deep, and every 20th one large (1 to 8 MiB: a string, a
// list of ids, a path, text that is no JSON). Up to 32 are in flight at a
// time. Prints the anonymous (RssAnon) and resident (VmRSS) memory at start,
// after the storm, a moment later, after the monitor loop's next pass (which
// gives back what large calls left free) and once the allocator has given
// back all it holds free (malloc_trim); built with the sanitizers (a build of the
// linux-asan preset with TROVIK_BENCH=ON), LeakSanitizer then reports what is
// left unreferenced. Run by hand:
//   build/linux/bench/bench_bridge_memory [--messages N]
#include <malloc.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "commands/dispatch.h"
#include "core/log.h"
#include "core/runtime.h"
#include "launch_steps.h"
#include "platform/memory.h"
#include "shell/bridge_call.h"

namespace {

using namespace trovik;
namespace fs = std::filesystem;

constexpr size_t kLargeEvery = 20;
constexpr size_t kMiB = 1024 * 1024;
constexpr unsigned kSeed = 53;
constexpr int kInFlight = 32;

// A figure of /proc/self/status in kB.
long status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key)) return std::atol(line.c_str() + std::strlen(key) + 1);
  }
  return -1;
}

// Anonymous and resident memory, and what the program holds of the allocator's
// (in use, not merely kept free by the allocator).
void print_memory(const char* when) {
  struct mallinfo2 heap = ::mallinfo2();
  std::printf("%-20s anonymous (RssAnon) %7.1f MB, resident (VmRSS) %7.1f MB, in use %7.1f MB\n",
              when, static_cast<double>(status_kb("RssAnon")) / 1024.0,
              static_cast<double>(status_kb("VmRSS")) / 1024.0,
              static_cast<double>(heap.uordblks + heap.hblkhd) / 1024.0 / 1024.0);
}

std::string repeated(size_t bytes, char c) { return std::string(bytes, c); }

std::string id_list(size_t bytes) {
  std::string out = "[";
  while (out.size() < bytes) out += "1,";
  out += "1]";
  return out;
}

std::string nested(size_t depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); }

// The i-th message of the storm.
std::string message(size_t i, std::mt19937& rng) {
  if (i % kLargeEvery == kLargeEvery - 1) {
    size_t bytes = (1 + rng() % 8) * kMiB;
    switch (rng() % 4) {
      case 0:
        return R"({"cmd":"set_setting","args":{"name":"theme","value":")" + repeated(bytes, 'x') +
               R"("}})";
      case 1: return R"({"cmd":"end_pids_admin","args":{"pids":)" + id_list(bytes) + "}}";
      case 2:
        return R"({"cmd":"scan_folder","args":{"path":"relative/)" + repeated(bytes, 'p') +
               R"("}})";
      default: return repeated(bytes, '{');
    }
  }
  switch (i % 5) {
    case 0: return R"({"cmd":"get_settings","args":{}})";
    case 1: return R"({"cmd":"no_such_command","args":{"x":1}})";
    case 2: return R"({"cmd":"end_process","args":{"pid":)" + nested(100'000) + "}}";
    case 3: return R"({"cmd":"set_setting","args":{"name":"theme","value":"neon"}})";
    default: return R"({"cmd":"update_status"})";
  }
}

int run(int argc, char** argv) {
  // As the program sets itself up first thing.
  platform::tune_allocator();
  size_t messages = 10'000;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--messages") messages = std::strtoul(argv[i + 1], nullptr, 10);
  }
  std::string folder = (fs::temp_directory_path() / "trovik-bridge-memory-XXXXXX").string();
  if (!::mkdtemp(folder.data())) return 1;
  ::setenv("LOCALAPPDATA", folder.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
  // No PowerShell and no nvidia-smi: the warm-up finds nothing to run.
  ::setenv("PATH", "/nonexistent", 1);

  open_run_log();
  AppState state = build_app_state();
  core::WindowlessApp window;
  shell::BridgeTarget target{state, &window, commands::dispatch_command};
  std::this_thread::sleep_for(std::chrono::seconds(1));
  print_memory("at start");

  std::mutex mutex;
  std::condition_variable answered;
  int in_flight = 0;
  size_t refused_large = 0;
  std::mt19937 rng(kSeed);
  for (size_t i = 0; i < messages; ++i) {
    {
      std::unique_lock lock(mutex);
      answered.wait(lock, [&] { return in_flight < kInFlight; });
      ++in_flight;
    }
    std::string text = message(i, rng);
    const bool large = text.size() >= kMiB;
    shell::run_bridge_call(target, text, [&, large](std::string reply) {
      std::lock_guard lock(mutex);
      if (large && reply.find("too large") != std::string::npos) ++refused_large;
      --in_flight;
      answered.notify_one();
    });
  }
  {
    std::unique_lock lock(mutex);
    answered.wait(lock, [&] { return in_flight == 0; });
  }
  std::printf("%zu messages, %zu of them large, %zu large ones refused for their size\n", messages,
              messages / kLargeEvery, refused_large);
  print_memory("after the storm");
  std::this_thread::sleep_for(std::chrono::seconds(3));
  print_memory("3 s later");
  // The monitor loop's next pass gives back what the large calls left free.
  platform::give_back_free_memory_if_asked();
  print_memory("after a monitor pass");
  // What the allocator holds free but has not given back, against what is
  // still in use: a leak stays after this.
  ::malloc_trim(0);
  print_memory("after malloc_trim");
#if defined(__SANITIZE_ADDRESS__)
  // Built with the sanitizers: what no one refers to any more, reported now
  // (the process ends without the usual check at exit).
  std::printf("LeakSanitizer: %s\n",
              __lsan_do_recoverable_leak_check() ? "leaks found (see above)" : "no leaks");
#endif
  std::error_code ec;
  fs::remove_all(folder, ec);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int code = run(argc, argv);
  std::fflush(stdout);
  trovik::core::stop_background_work();
  trovik::core::exit_process(code);
}
