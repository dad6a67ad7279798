/*
 * Runs a test body in a forked child that enters private namespaces, does optional setup as root,
 * gives up root for a numeric test user and reports how it ended as one int. The order in the
 * child is fixed: the namespaces and the setup need root, so the user switch follows them and the
 * body comes last. The namespace and switch steps are also tried in a probe child, whose outcome
 * is cached so that a test can skip with a reason.
 */
#ifndef _WIN32

#include "common/as_user.h"

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace trovik::test {

namespace {

// Enters the namespaces asked for; "" on success, else what failed.
std::string enter_namespaces(const ChildOptions& options) {
  int flags =
      (options.mount_namespace ? CLONE_NEWNS : 0) | (options.network_namespace ? CLONE_NEWNET : 0);
  if (flags != 0 && ::unshare(flags) != 0)
    return std::string("the kernel refuses the namespaces: ") + std::strerror(errno);
  // Mounts made by the test must not reach the rest of the machine.
  if (options.mount_namespace && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("cannot make / private: ") + std::strerror(errno);
  return "";
}

// Groups and gid go first, because after setresuid the process may no longer change them. The
// saved ids are set too, so the body cannot switch back to root.
bool drop_to(const TestUser& user) {
  return ::setgroups(0, nullptr) == 0 && ::setresgid(user.gid, user.gid, user.gid) == 0 &&
         ::setresuid(user.uid, user.uid, user.uid) == 0;
}

int status_of(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return kChildSetupFailed;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return kChildSetupFailed;
}

// Tries the namespaces and the user switch in a throw-away child.
std::string probe(const ChildOptions& options) {
  int fds[2];
  if (::pipe(fds) != 0) return "cannot make a pipe";
  pid_t pid = ::fork();
  if (pid < 0) return "cannot fork";
  if (pid == 0) {
    ::close(fds[0]);
    std::string why = enter_namespaces(options);
    if (why.empty() && !drop_to(victim_user())) why = "cannot switch to the test user";
    // An exit status cannot carry the text, so it goes through the pipe; if even that fails, the
    // parent sees a nonzero status with no text.
    if (!why.empty() && ::write(fds[1], why.data(), why.size()) < 0) ::_exit(2);
    ::_exit(why.empty() ? 0 : 1);
  }
  ::close(fds[1]);
  std::string why;
  char buf[256];
  // Ends at end of file, which needs the parent's own write end closed first.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) why.append(buf, size_t(n));
  ::close(fds[0]);
  int status = status_of(pid);
  if (status != 0 && why.empty()) why = "the probe child failed";
  return why;
}

}  // namespace

TestUser victim_user() { return {61001, 61001}; }
TestUser attacker_user() { return {61002, 61002}; }

int run_as_user(const TestUser& user, const std::function<int()>& body,
                const ChildOptions& options) {
  // Text still buffered here would be copied by the fork and printed by both processes.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return kChildSetupFailed;
  if (pid == 0) {
    std::string why = enter_namespaces(options);
    if (why.empty() && options.setup_as_root && !options.setup_as_root()) why = "setup failed";
    if (why.empty() && !drop_to(user)) why = "cannot switch to the test user";
    if (!why.empty()) {
      std::fprintf(stderr, "run_as_user: %s\n", why.c_str());
      ::_exit(kChildSetupFailed);
    }
    // Stays in place when the body throws; the exception must not unwind into the child's copy of
    // the test runner.
    int code = kChildBodyThrew;
    try {
      code = body();
    } catch (...) {
    }
    std::fflush(nullptr);
    ::_exit(code);
  }
  return status_of(pid);
}

std::string as_user_unavailable(const ChildOptions& options) {
  if (::geteuid() != 0) return "needs root to switch to the test users";
  static std::mutex mutex;
  static std::map<int, std::string> known;
  // Mount alone is 1, network alone 2, both 3. The root setup is not in the key, since the probe
  // does not run it.
  int key = (options.mount_namespace ? 1 : 0) | (options.network_namespace ? 2 : 0);
  // Held during the probe as well, so callers that arrive together share one result.
  std::lock_guard lock(mutex);
  auto it = known.find(key);
  if (it == known.end()) it = known.emplace(key, probe(options)).first;
  return it->second;
}

void give_to(const std::filesystem::path& path, const TestUser& user) {
  std::error_code ec;
  ::lchown(path.c_str(), user.uid, user.gid);
  // Looks at the path itself, so a link to a folder is not entered; the iterator does not follow
  // folder links by default either.
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, ec))) return;
  for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    ::lchown(it->path().c_str(), user.uid, user.gid);
  }
}

}  // namespace trovik::test

#endif
