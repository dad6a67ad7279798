// The disk rate the real sampler shows for a real process that is quiet for
// a while and then writes at a steady rate, pass by pass, on the real clock:
// a child sleeps QUIET seconds, then writes RATE KiB a second of fresh pages
// (each write counts as it dirties them) to a file in FOLDER for WRITE
// seconds, in writes every 100 ms, and ends. The monitor samples every PASS
// seconds, as the program does at its default interval. Each pass prints the
// child's rate as the sampler shows it beside the bytes its io file counted
// since the previous pass over the pass's own time. FOLDER must be on a file
// system that counts written bytes (not tmpfs).
// Run by hand:
//   build/linux/bench/bench_quiet_writer [quiet-secs [rate-kib [write-secs [pass-secs [folder]]]]]
//   (12, 2048, 12, 3, the current folder)
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "logic/monitor.h"
#include "platform/memory.h"

namespace {

using namespace trovik;
using Clock = std::chrono::steady_clock;

struct Options {
  double quiet_secs = 12;
  size_t rate_kib = 2048;
  double write_secs = 12;
  double pass_secs = 3;
  std::string folder = ".";
};

// The child: sleeps, then writes fresh pages at the rate, then ends.
[[noreturn]] void write_later(const Options& o, const std::string& path, const char* block,
                              size_t block_size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) _exit(1);
  ::usleep(static_cast<useconds_t>(o.quiet_secs * 1e6));
  const auto start = Clock::now();
  for (int tick = 1; tick <= static_cast<int>(o.write_secs * 10); ++tick) {
    if (::write(fd, block, block_size) != static_cast<ssize_t>(block_size)) _exit(2);
    std::this_thread::sleep_until(start + std::chrono::milliseconds(100 * tick));
  }
  _exit(0);
}

uint64_t written_bytes(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "write_bytes:") return value;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  platform::tune_allocator();
  Options o;
  if (argc > 1) o.quiet_secs = std::atof(argv[1]);
  if (argc > 2) o.rate_kib = std::strtoul(argv[2], nullptr, 10);
  if (argc > 3) o.write_secs = std::atof(argv[3]);
  if (argc > 4) o.pass_secs = std::atof(argv[4]);
  if (argc > 5) o.folder = argv[5];
  const std::string path = o.folder + "/quiet-writer-" + std::to_string(::getpid()) + ".bin";
  // A tenth of a second's bytes, made before the child starts.
  const std::vector<char> block(o.rate_kib * 1024 / 10, 'x');

  const pid_t child = ::fork();
  if (child < 0) return 1;
  if (child == 0) write_later(o, path, block.data(), block.size());
  const auto started = Clock::now();
  logic::MonitorState m = logic::build_monitor_state();
  std::printf("child %d quiet %.0f s, then %zu KiB/s for %.0f s; a pass every %.1f s\n", child,
              o.quiet_secs, o.rate_kib, o.write_secs, o.pass_secs);
  std::printf("%8s %16s %18s\n", "secs", "sampler KiB/s", "io file KiB/s");
  const auto pass = std::chrono::duration<double>(o.pass_secs);
  const int passes = static_cast<int>((o.quiet_secs + o.write_secs) / o.pass_secs) + 2;
  uint64_t before = written_bytes(child);
  auto last = Clock::now();
  for (int i = 1; i <= passes; ++i) {
    std::this_thread::sleep_until(started + std::chrono::duration_cast<Clock::duration>(pass * i));
    logic::sample_system(m);
    const auto now = Clock::now();
    const uint64_t written = written_bytes(child);
    double shown = -1;
    for (const auto& s : m.proc_samples) {
      if (s.pid == static_cast<uint32_t>(child)) shown = s.disk_bps;
    }
    const double secs = std::chrono::duration<double>(now - last).count();
    std::printf("%8.1f %16.0f %18.0f\n", std::chrono::duration<double>(now - started).count(),
                shown / 1024.0, static_cast<double>(written - before) / 1024.0 / secs);
    std::fflush(stdout);
    before = written;
    last = now;
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::unlink(path.c_str());
  return 0;
}
