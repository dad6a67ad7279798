// Child processes with posix_spawn; both output pipes are drained with poll
// until the child itself has ended. A time-limited child leads a process group
// of its own, so that ending it ends what it started too.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/child.h"
#include "platform/error.h"
#include "platform/linux/fd.h"

extern char** environ;

namespace trovik::platform {
namespace {

// How long the reader waits between looks at the child.
constexpr int kPollMillis = 5;

using Fd = posix::UniqueFd;

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The environment of this process with the given variables set on top.
std::vector<std::string> child_environment(const ChildCommand& cmd) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [n, v] : cmd.env) replaced = replaced || n == name;
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [n, v] : cmd.env) env.push_back(n + "=" + v);
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

struct Spawned {
  pid_t pid = -1;
  int error = 0;
};

// Spawns with the three standard handles given; fds are closed in the child
// by O_CLOEXEC, so concurrent spawns never inherit each other's pipes.
Spawned spawn(const ChildCommand& cmd, int in, int out, int err, bool own_group = false) {
  std::string path = resolve_program(cmd.program);
  if (path.empty()) return {-1, ENOENT};
  std::vector<std::string> argv_texts{cmd.program};
  argv_texts.insert(argv_texts.end(), cmd.args.begin(), cmd.args.end());
  std::vector<std::string> env_texts = child_environment(cmd);
  std::vector<char*> argv = pointers(argv_texts);
  std::vector<char*> envp = pointers(env_texts);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  // A descriptor duplicated onto itself loses its close-on-exec flag.
  if (cmd.keep_fd > 2) posix_spawn_file_actions_adddup2(&actions, cmd.keep_fd, cmd.keep_fd);
  posix_spawnattr_t attrs;
  posix_spawnattr_init(&attrs);
  if (own_group) {
    posix_spawnattr_setflags(&attrs, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attrs, 0);
  }
  Spawned result;
  result.error = posix_spawn(&result.pid, path.c_str(), &actions, &attrs, argv.data(), envp.data());
  posix_spawnattr_destroy(&attrs);
  posix_spawn_file_actions_destroy(&actions);
  return result;
}

uint32_t exit_code_of(int status) {
  if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128u + static_cast<uint32_t>(WTERMSIG(status));
  return 1;
}

uint32_t wait_exit_code(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  return exit_code_of(status);
}

// The child's exit code once it has ended; nothing while it runs.
std::optional<uint32_t> exited(pid_t pid) {
  int status = 0;
  pid_t got = ::waitpid(pid, &status, WNOHANG);
  if (got == 0 || (got < 0 && errno == EINTR)) return std::nullopt;
  return got < 0 ? 1u : exit_code_of(status);
}

// Appends what the pipe holds now; false once it is closed and empty.
bool read_available(int fd, std::string& sink) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      sink.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
}

using Clock = std::chrono::steady_clock;

// Reads both pipes (non-blocking) until the child has ended and they are
// drained, or until the deadline or a stop, when its process group is killed.
void collect(pid_t pid, int out_fd, int err_fd, const ChildCommand& cmd, ChildOutput& result) {
  const uint32_t limit_ms = cmd.time_limit_ms;
  auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  auto end_group = [&](bool& why) {
    ::kill(-pid, SIGKILL);
    result.exit_code = wait_exit_code(pid);
    why = true;
  };
  for (;;) {
    if (cmd.stop.stop_requested()) return end_group(result.stopped);
    int wait = kPollMillis;
    if (limit_ms != 0) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return end_group(result.timed_out);
      wait = static_cast<int>(std::min<int64_t>(wait, left));
    }
    bool any_open = fds[0].fd >= 0 || fds[1].fd >= 0;
    if (any_open) {
      if (::poll(fds, 2, wait) < 0 && errno != EINTR) return;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    }
    std::optional<uint32_t> code = exited(pid);
    // After the child has ended, one more read takes what it wrote last.
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents == 0 && !code)) continue;
      if (!read_available(fds[i].fd, *sinks[i])) fds[i].fd = -1;
    }
    if (code) {
      result.exit_code = *code;
      return;
    }
  }
}

Result<void> os_failure(int code) { return err(os_error_text(code)); }

}  // namespace

std::string resolve_program(const std::string& program) {
  if (program.empty()) return {};
  if (program.find('/') != std::string::npos) return program;
  const char* path_env = std::getenv("PATH");
  std::string_view path = path_env ? path_env : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    size_t sep = path.find(':');
    std::string_view dir = path.substr(0, sep);
    // Empty and relative entries name the current folder: never searched.
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate += '/';
      candidate += program;
      if (is_executable_file(candidate)) return candidate;
    }
    if (sep == std::string_view::npos) return {};
    path.remove_prefix(sep + 1);
  }
}

Result<ChildOutput> run_child(const ChildCommand& cmd) {
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return err(os_error_text(errno));
  Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return err(os_error_text(errno));
  Fd err_read(err_pipe[0]), err_write(err_pipe[1]);
  Fd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (null_in.get() < 0) return err(os_error_text(errno));
  // The child's ends block as usual.
  ::fcntl(out_write.get(), F_SETFL, 0);
  ::fcntl(err_write.get(), F_SETFL, 0);

  // A run that may be cut short gets a process group of its own, so that
  // ending it ends whatever it started too.
  const bool own_group = cmd.time_limit_ms != 0 || cmd.stop.stop_possible();
  Spawned spawned = spawn(cmd, null_in.get(), out_write.get(), err_write.get(), own_group);
  if (spawned.error != 0) return err(os_error_text(spawned.error));
  out_write.reset();
  err_write.reset();
  null_in.reset();

  ChildOutput result;
  collect(spawned.pid, out_read.get(), err_read.get(), cmd, result);
  return result;
}

// Children started without waiting, reaped by one thread of this module so
// that no zombie is left behind. The thread sleeps in poll on a pidfd per
// child (readable once it has ended) and a pipe that brings new ones; a
// child without a pidfd (a kernel before 5.3) is looked at every second.
// The reaper lives as long as the process and owns its thread.
class Reaper {
 public:
  void add(pid_t pid) {
    std::lock_guard lock(mutex_);
    pending_.push_back({pid, Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)))});
    if (!thread_.joinable() && start()) return;
    char one = 1;
    (void)!::write(wake_write_.get(), &one, 1);
  }

 private:
  struct Child {
    pid_t pid;
    Fd ended;  // the pidfd, or -1
  };
  static constexpr int kLookEveryMillis = 1000;

  // False when the pipe or the thread cannot be had; the children wait for
  // the next start.
  bool start() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    wake_read_ = Fd(ends[0]);
    wake_write_ = Fd(ends[1]);
    try {
      thread_ = std::thread([this] { loop(); });
      return true;
    } catch (const std::system_error&) {
      wake_read_.reset();
      wake_write_.reset();
      return false;
    }
  }

  void loop() {
    std::vector<pollfd> fds;
    for (;;) {
      int timeout = -1;
      fds.assign(1, pollfd{wake_read_.get(), POLLIN, 0});
      {
        std::lock_guard lock(mutex_);
        std::erase_if(pending_, [](const Child& c) { return exited(c.pid).has_value(); });
        for (const Child& c : pending_) {
          if (c.ended.get() >= 0) {
            fds.push_back(pollfd{c.ended.get(), POLLIN, 0});
          } else {
            timeout = kLookEveryMillis;
          }
        }
      }
      ::poll(fds.data(), fds.size(), timeout);
      char drain[64];
      while (::read(wake_read_.get(), drain, sizeof drain) > 0) {
      }
    }
  }

  std::mutex mutex_;
  std::vector<Child> pending_;
  Fd wake_read_, wake_write_;
  std::thread thread_;
};

Reaper& reaper() {
  static auto* one = new Reaper();
  return *one;
}

Result<void> start_child(const ChildCommand& cmd) {
  Fd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  Fd null_out(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (null_in.get() < 0 || null_out.get() < 0) return os_failure(errno);
  Spawned spawned = spawn(cmd, null_in.get(), null_out.get(), null_out.get());
  if (spawned.error != 0) return os_failure(spawned.error);
  reaper().add(spawned.pid);
  return {};
}

}  // namespace trovik::platform
