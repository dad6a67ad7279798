// The shared fixture that runs a body as a test user in private namespaces:
// the tests of deletion and of the data folder rest on it doing what it says.
#ifndef _WIN32

#include "common/child_process.h"

#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/test_support.h"

namespace trovik::test {
namespace {

TEST(AsUser, BodyRunsAsTheUserAndItsMountsStayInTheChild) {
  ChildOptions options;
  options.mount_namespace = true;
  TROVIK_SKIP_UNLESS_AS_USER(options);
  TempDir tmp;
  fs::create_directories(tmp / "seen");
  fs::create_directories(tmp / "hidden");
  write_file(tmp / "hidden" / "canary", "x");
  ::chmod(tmp.path().c_str(), 0755);
  options.setup_as_root = [&] {
    return ::mount((tmp / "hidden").c_str(), (tmp / "seen").c_str(), nullptr, MS_BIND, nullptr) ==
           0;
  };
  TestUser victim = victim_user();
  int status = run_as_user(
      victim,
      [&] {
        if (::getuid() != victim.uid || ::geteuid() != victim.uid || ::getegid() != victim.gid)
          return 1;
        if (::access((tmp / "seen" / "canary").c_str(), F_OK) != 0) return 2;
        // Root's groups are gone.
        return ::getgroups(0, nullptr) == 0 ? 0 : 3;
      },
      options);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(fs::exists(tmp / "seen" / "canary"));
  EXPECT_EQ(run_as_user(victim, [] { return 7; }), 7);
}

TEST(AsUser, AFailedSetupIsReportedNotRunAsRoot) {
  ChildOptions options;
  TROVIK_SKIP_UNLESS_AS_USER(options);
  options.setup_as_root = [] { return false; };
  EXPECT_EQ(run_as_user(
                victim_user(), [] { return 0; }, options),
            kChildSetupFailed);
}

}  // namespace
}  // namespace trovik::test

#endif
