// Child processes with posix_spawn; both output pipes are drained with poll.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "platform/child.h"
#include "platform/error.h"

extern char** environ;

namespace trovik::platform {
namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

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
Spawned spawn(const ChildCommand& cmd, int in, int out, int err) {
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
  Spawned result;
  result.error =
      posix_spawn(&result.pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return result;
}

uint32_t wait_exit_code(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128u + static_cast<uint32_t>(WTERMSIG(status));
  return 1;
}

void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  char buf[65536];
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        fds[i].fd = -1;
        --open;
        continue;
      }
      sinks[i]->append(buf, static_cast<size_t>(n));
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
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return err(os_error_text(errno));
  Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return err(os_error_text(errno));
  Fd err_read(err_pipe[0]), err_write(err_pipe[1]);
  Fd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (null_in.get() < 0) return err(os_error_text(errno));

  Spawned spawned = spawn(cmd, null_in.get(), out_write.get(), err_write.get());
  if (spawned.error != 0) return err(os_error_text(spawned.error));
  out_write.reset();
  err_write.reset();
  null_in.reset();

  ChildOutput result;
  drain(out_read.get(), err_read.get(), result.out, result.err);
  result.exit_code = wait_exit_code(spawned.pid);
  return result;
}

Result<void> start_child(const ChildCommand& cmd) {
  Fd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  Fd null_out(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (null_in.get() < 0 || null_out.get() < 0) return os_failure(errno);
  Spawned spawned = spawn(cmd, null_in.get(), null_out.get(), null_out.get());
  if (spawned.error != 0) return os_failure(spawned.error);
  // Reaped in the background so that no zombie is left behind.
  std::thread([pid = spawned.pid] { wait_exit_code(pid); }).detach();
  return {};
}

}  // namespace trovik::platform
