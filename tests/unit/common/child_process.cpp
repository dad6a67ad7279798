/*
 * Runs test bodies outside the test process in two ways, which share the namespace entry, the user
 * switch and the decoding of the status. One forks and calls the body in the copy, which yields
 * only an exit status. The other forks and executes the test binary again, with the body's name,
 * argument, user and answer descriptor in environment variables. In that new run a global gtest
 * environment looks the name up, drops rights, writes the body's answer to the descriptor and
 * exits before a test starts. Bodies must therefore be registered during static initialisation.
 */
#ifndef _WIN32

#include "common/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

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

// The uid changes last: once it is no longer root's, the calls for groups and gid would be
// refused.
bool drop_to(const TestUser& user) {
  return ::setgroups(0, nullptr) == 0 && ::setresgid(user.gid, user.gid, user.gid) == 0 &&
         ::setresuid(user.uid, user.uid, user.uid) == 0;
}

int status_of(pid_t pid) {
  int status = 0;
  // Only an interrupted wait is tried again; after another error there is no status to decode.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return kChildSetupFailed;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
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
    if (!why.empty() && ::write(fds[1], why.data(), why.size()) < 0) ::_exit(2);
    ::_exit(why.empty() ? 0 : 1);
  }
  ::close(fds[1]);
  std::string why;
  char buf[256];
  // Reads to the end before waiting; the child's exit closes the last write end and so ends the
  // loop.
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
    int code = kChildBodyThrew;
    try {
      code = body();
    } catch (...) {
    }
    // _exit writes out no stdio buffers and runs no exit handlers or static destructors, which
    // here belong to the copied test process, so the body's output is flushed by hand.
    std::fflush(nullptr);
    ::_exit(code);
  }
  return status_of(pid);
}

std::string as_user_unavailable(const ChildOptions& options) {
  if (::geteuid() != 0) return "needs root to switch to the test users";
  static std::mutex mutex;
  static std::map<int, std::string> known;
  // Only the two flags count, so options that differ just in their root setup share one entry.
  int key = (options.mount_namespace ? 1 : 0) | (options.network_namespace ? 2 : 0);
  std::lock_guard lock(mutex);
  auto it = known.find(key);
  if (it == known.end()) it = known.emplace(key, probe(options)).first;
  return it->second;
}

void give_to(const std::filesystem::path& path, const TestUser& user) {
  std::error_code ec;
  ::lchown(path.c_str(), user.uid, user.gid);
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, ec))) return;
  for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    ::lchown(it->path().c_str(), user.uid, user.gid);
  }
}

namespace {

constexpr const char* kFreshName = "TROVIK_TEST_FRESH_BODY";
constexpr const char* kFreshArg = "TROVIK_TEST_FRESH_ARG";
constexpr const char* kFreshUser = "TROVIK_TEST_FRESH_USER";  // "uid:gid"
constexpr const char* kFreshFd = "TROVIK_TEST_FRESH_FD";

// Made on first use because registrations run in static initialisers, whose order across source
// files is not fixed. It is never freed, so no static destructor can take it away early.
std::map<std::string, FreshBody>& fresh_bodies() {
  static auto* bodies = new std::map<std::string, FreshBody>();
  return *bodies;
}

std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// In a run started for a body, runs it before any test (every static object
// is made by then, and no pool has started) and ends the run.
class FreshRunner : public ::testing::Environment {
 public:
  // An ordinary run finds no name and goes on to its tests; a run started for a body leaves
  // through one of the _exit calls.
  void SetUp() override {
    const std::string name = env_text(kFreshName);
    if (name.empty()) return;
    const std::string arg = env_text(kFreshArg);
    const std::string user = env_text(kFreshUser);
    const int fd = std::atoi(env_text(kFreshFd).c_str());
    // Processes started by the body would otherwise inherit these and take themselves for fresh
    // runs.
    for (const char* var : {kFreshName, kFreshArg, kFreshUser, kFreshFd}) ::unsetenv(var);
    auto body = fresh_bodies().find(name);
    // atoi gives 0 for a missing or unreadable number, and 0 to 2 are the standard streams, so
    // such values are refused along with an unknown name.
    if (body == fresh_bodies().end() || fd <= 2) ::_exit(kChildSetupFailed);
    if (!user.empty()) {
      TestUser as{};
      // Both numbers must be read: "61001:61002" gives uid 61001 and gid 61002, while "61001"
      // alone ends the run. The switch comes before the body is called.
      if (std::sscanf(user.c_str(), "%u:%u", &as.uid, &as.gid) != 2 || !drop_to(as)) {
        ::_exit(kChildSetupFailed);
      }
    }
    std::string answer;
    try {
      answer = body->second(arg);
    } catch (...) {
      ::_exit(kChildBodyThrew);
    }
    // write may take fewer bytes than it is given, so each round goes on from the first byte not
    // yet sent.
    for (size_t at = 0; at < answer.size();) {
      ssize_t n = ::write(fd, answer.data() + at, answer.size() - at);
      if (n <= 0) ::_exit(kChildSetupFailed);
      at += static_cast<size_t>(n);
    }
    std::fflush(nullptr);
    ::_exit(0);
  }
};

}  // namespace

bool register_fresh_body(const char* name, FreshBody body) {
  // The static is initialised once, so however many bodies register, one runner is added; gtest
  // takes ownership of it.
  static const bool runner = (::testing::AddGlobalTestEnvironment(new FreshRunner), true);
  // A name already taken gives false, and the body registered first stays.
  return runner && fresh_bodies().emplace(name, body).second;
}

FreshRun run_fresh(const std::string& name, const std::string& arg,
                   const std::optional<TestUser>& user, const ChildOptions& options) {
  // Starts out as a failed setup with an empty answer, which is what the early returns below hand
  // back.
  FreshRun run;
  int fds[2];
  // Both ends close on exec, so the fresh run does not keep the read end; the child clears the
  // flag on the write end alone.
  if (::pipe2(fds, O_CLOEXEC) != 0) return run;
  // Everything the child needs is made before the fork.
  std::vector<std::string> vars = {std::string(kFreshName) + "=" + name,
                                   std::string(kFreshArg) + "=" + arg,
                                   std::string(kFreshFd) + "=" + std::to_string(fds[1])};
  if (user) {
    vars.push_back(std::string(kFreshUser) + "=" + std::to_string(user->uid) + ":" +
                   std::to_string(user->gid));
  }
  std::vector<char*> env;
  // These pointers lead into the strings of vars, which must not grow or change from here to the
  // exec. They stand ahead of the inherited variables, so a lookup from the front meets them
  // first.
  for (std::string& var : vars) env.push_back(var.data());
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(nullptr);
  char exe[] = "/proc/self/exe";
  // No arguments are passed on, so the fresh run does not see this run's command-line flags.
  char* argv[] = {exe, nullptr};
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return run;
  }
  if (pid == 0) {
    std::string why = enter_namespaces(options);
    if (why.empty() && options.setup_as_root && !options.setup_as_root()) why = "setup failed";
    // The answer's end stays open in the fresh run; its banner goes nowhere.
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // The copy that dup2 puts on descriptor 1 does not inherit close-on-exec, so standard output
    // stays silenced after the exec. Standard error is left alone for messages.
    if (why.empty() && (::fcntl(fds[1], F_SETFD, 0) != 0 || quiet < 0 || ::dup2(quiet, 1) < 0)) {
      why = "cannot hand the answer's descriptor over";
    }
    if (why.empty()) {
      ::execve(exe, argv, env.data());
      // Reached only when execve fails, as a successful call does not return.
      why = std::string("cannot start the executable afresh: ") + std::strerror(errno);
    }
    std::fprintf(stderr, "run_fresh: %s\n", why.c_str());
    ::_exit(kChildSetupFailed);
  }
  ::close(fds[1]);
  char buf[4096];
  // Must come before the wait: a child whose answer is larger than the pipe's buffer blocks until
  // someone reads, and waiting for it first would hang both.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
    run.answer.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  run.status = status_of(pid);
  return run;
}

std::optional<TestUser> unprivileged_user() {
  if (::geteuid() != 0) return std::nullopt;
  return TestUser{65534, 65534};
}

}  // namespace trovik::test

#endif
