// Test bodies run in a child process (Linux only): as an ordinary user,
// optionally in private mount and network namespaces, so that faults hidden
// by root's rights show (CI runs as root; a run that is not root, or a kernel
// that refuses namespaces, skips these tests with the reason printed); and in
// a fresh run of the test executable, the one way to give a body a process of
// its own (its own limits, arenas, exit and task pools).
//
// The two test users are fixed numeric ids with no account behind them
// (nothing to create or clean up): a victim who owns the files under test and
// an attacker who plants links and mounts. Give them files with give_to().
#pragma once

#ifndef _WIN32

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace trovik::test {

struct TestUser {
  uid_t uid;
  gid_t gid;
};

// uid/gid 61001 and 61002, unused by any account on the test machines.
TestUser victim_user();
TestUser attacker_user();

struct ChildOptions {
  bool mount_namespace = false;    // unshare(CLONE_NEWNS), then / made rprivate
  bool network_namespace = false;  // unshare(CLONE_NEWNET): only loopback, down
  // Run as root inside the child (after the namespaces, before dropping):
  // bind mounts, tmpfs mounts and the like. Returns false on failure.
  std::function<bool()> setup_as_root;
};

// Exit status of a child whose setup or user switch failed, and of one whose
// body threw; a body's own statuses should stay below these.
inline constexpr int kChildSetupFailed = 120;
inline constexpr int kChildBodyThrew = 121;

// Forks a child that enters the namespaces asked for, runs the root setup,
// drops to `user` (groups, gid, uid, all three of each) and runs `body`.
// Returns the body's return value as the child's exit status, or 128 + the
// signal that ended it. The body runs in a forked copy of the test: it must
// report through its status (or files), not through gtest assertions.
int run_as_user(const TestUser& user, const std::function<int()>& body,
                const ChildOptions& options = {});

// "" when run_as_user can work with these options here; else why not
// ("needs root", "the kernel refuses mount namespaces: ...").
std::string as_user_unavailable(const ChildOptions& options = {});

// Hands a file or a whole tree to `user` (chown without following links).
void give_to(const std::filesystem::path& path, const TestUser& user);

// A body that needs a process of its own, or the task pools (a folder scan
// fans out over them), runs in a fresh run of the test executable: a forked
// copy of a test process whose pools had started would wait for ever on
// their threads, which fork does not copy. Its body is registered by name at
// start-up,
//
//   TROVIK_FRESH_BODY(scan_both_ways) { return ...; }  // `arg`: the text handed over
//
// and a run started for it runs it before any test, as the user asked for,
// hands its answer back and ends (a body may end the run itself: its exit
// status is the run's).
using FreshBody = std::string (*)(const std::string& arg);
bool register_fresh_body(const char* name, FreshBody body);

#define TROVIK_FRESH_BODY(name)                                         \
  std::string trovik_fresh_##name(const std::string& arg);              \
  [[maybe_unused]] const bool trovik_fresh_registered_##name =          \
      ::trovik::test::register_fresh_body(#name, &trovik_fresh_##name); \
  std::string trovik_fresh_##name([[maybe_unused]] const std::string& arg)

struct FreshRun {
  int status = kChildSetupFailed;  // as run_as_user's: the body's run ends with 0
  std::string answer;
};

// Forks a child that enters the namespaces asked for and runs the root
// setup, then starts this executable afresh in it to run the body `name`
// with `arg`, as `user` when one is given (else as the caller).
FreshRun run_fresh(const std::string& name, const std::string& arg,
                   const std::optional<TestUser>& user, const ChildOptions& options = {});

// The user an unprivileged child runs as: nobody when the tests run as root;
// else none (the caller's own user has no rights to drop).
std::optional<TestUser> unprivileged_user();

}  // namespace trovik::test

// Skips the current test, with the reason, when run_as_user cannot work.
#define TROVIK_SKIP_UNLESS_AS_USER(options)                                 \
  do {                                                                      \
    std::string trovik_why_ = ::trovik::test::as_user_unavailable(options); \
    if (!trovik_why_.empty()) GTEST_SKIP() << trovik_why_;                  \
  } while (0)

#endif
