// The one home folder that the cleanup's targets and its protected places, the
// storage view, the autostart entry and the data folder start from on Linux: HOME when it names
// a full path, else the password database's home folder, never a relative or
// empty HOME read against the working folder.
#ifndef _WIN32

#include <pwd.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/child_process.h"
#include "common/test_support.h"
#include "core/log.h"
#include "platform/autostart.h"
#include "storage/bases.h"
#include "storage/cleanup_targets.h"
#include "storage/locations.h"
#include "storage/protect.h"

namespace trovik::storage {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;

// The password database's home folder of the user the tests run as; nothing
// when it has none that is a full path.
std::optional<std::string> database_home() {
  const passwd* pw = ::getpwuid(::getuid());
  if (!pw || !pw->pw_dir || pw->pw_dir[0] != '/') return std::nullopt;
  return std::string(pw->pw_dir);
}

// HOME's values that name no place of their own.
const std::optional<std::string> kNoHome[] = {std::nullopt, "", "relative/home", "."};

// Only the home folder is left to decide the folders.
struct NoOtherFolders {
  ScopedEnv profile{"USERPROFILE", std::nullopt};
  ScopedEnv local{"LOCALAPPDATA", std::nullopt};
  ScopedEnv config{"XDG_CONFIG_HOME", std::nullopt};
  ScopedEnv cache{"XDG_CACHE_HOME", std::nullopt};
  ScopedEnv data{"XDG_DATA_HOME", std::nullopt};
};

// `sub` below the home: a root home gets no second "/".
std::string below(const std::string& home, const std::string& sub) {
  return (home == "/" ? home : home + "/") + sub;
}

TEST(HomeFolder, EveryCallerTakesTheSameOne) {
  const auto database = database_home();
  if (!database) GTEST_SKIP() << "no home folder in the password database";
  NoOtherFolders only_home;
  struct Case {
    std::optional<std::string> home_var;
    std::string home;
  };
  std::vector<Case> cases = {{"/srv/homes/sam", "/srv/homes/sam"}, {"/", "/"}};
  for (const auto& none : kNoHome) cases.push_back({none, *database});
  // A USERPROFILE set on Linux moves none of them.
  const std::optional<std::string> profiles[] = {std::nullopt, "relative/profile",
                                                 "/srv/elsewhere"};
  for (const auto& profile_var : profiles) {
    ScopedEnv profile("USERPROFILE", profile_var);
    for (const Case& c : cases) {
      SCOPED_TRACE((c.home_var ? "HOME=" + *c.home_var : "HOME unset") +
                   (profile_var ? " USERPROFILE=" + *profile_var : ""));
      ScopedEnv home("HOME", c.home_var);
      const Bases bases(user_env());
      EXPECT_EQ(storage_home(user_env()), c.home);
      EXPECT_EQ(bases.config, below(c.home, ".config"));
      EXPECT_EQ(bases.cache, below(c.home, ".cache"));
      EXPECT_EQ(bases.local, below(c.home, "AppData/Local"));
      EXPECT_EQ(platform::autostart_entry_path(),
                fs::path(below(c.home, ".config/autostart/trovik.desktop")));
      EXPECT_EQ(core::data_dir(), fs::path(below(c.home, ".local/share/Trovik")));
      EXPECT_EQ(core::data_dir().native(), below(c.home, ".local/share/Trovik"));
      // The home folder itself is never removed.
      EXPECT_TRUE(is_protected_path(c.home));
      if (c.home != "/") {
        EXPECT_FALSE(is_protected_path(c.home + "/Downloads"));
      }
    }
  }
}

// A user with no home anywhere (no HOME that is a full path, no account)
// keeps the data folder in the user's runtime folder, never in a shared or
// relative one, and has no home-based folders at all.
TEST(HomeFolder, WithoutAnyHomeTheDataFolderIsInTheRuntimeFolder) {
  TROVIK_SKIP_UNLESS_AS_USER(test::ChildOptions{});
  NoOtherFolders only_home;
  ScopedEnv home("HOME", "relative/home");
  const test::TestUser nobody = test::victim_user();  // an id with no account
  const int status = test::run_as_user(nobody, [&] {
    const Bases bases(user_env());
    int wrong = 0;
    if (core::data_dir() != fs::path("/run/user/" + std::to_string(nobody.uid)) / "Trovik") {
      wrong |= 1;
    }
    if (!storage_home(user_env()).empty() || !bases.config.empty() || !bases.cache.empty()) {
      wrong |= 2;
    }
    if (platform::autostart_entry_path()) wrong |= 4;
    return wrong;
  });
  EXPECT_EQ(status, 0) << "1: data folder, 2: storage and cleanup folders, 4: autostart entry";
}

// The cleanup's Chrome target in a fresh run, one line for each path.
TROVIK_FRESH_BODY(chrome_target_paths) {
  std::string paths;
  for (const CleanupTarget& t : cleanup_targets(user_env())) {
    if (t.id != "chrome") continue;
    for (const std::string& p : t.paths) paths += p + "\n";
  }
  return paths;
}

// Without a HOME that names a place the cleanup finds the browser caches of
// the password database's home folder, a fresh empty one of the test's own
// mounted over it, where the storage view and the autostart entry look.
TEST(HomeFolder, TheCleanupFindsTheCachesOfTheDatabasesHome) {
  const auto database = database_home();
  if (!database || *database == "/") GTEST_SKIP() << "no home folder of its own in the database";
  test::ChildOptions options;
  options.mount_namespace = true;
  TROVIK_SKIP_UNLESS_AS_USER(options);
  const fs::path home = *database;
  options.setup_as_root = [&] {
    std::error_code ec;
    if (::mount("none", home.c_str(), "tmpfs", 0, "mode=0700") != 0) return false;
    fs::create_directories(home / ".config" / "google-chrome" / "Default", ec);
    fs::create_directories(home / ".cache" / "google-chrome" / "Default" / "Cache", ec);
    return !ec &&
           (test::write_file(home / ".config" / "google-chrome" / "Default" / "Preferences", "{}"),
            true);
  };
  NoOtherFolders only_home;
  for (const auto& none : kNoHome) {
    SCOPED_TRACE(none ? "HOME=" + *none : "HOME unset");
    ScopedEnv home_var("HOME", none);
    test::FreshRun run = test::run_fresh("chrome_target_paths", "", std::nullopt, options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.answer,
              (home / ".cache" / "google-chrome" / "Default" / "Cache").string() + "\n");
  }
}

}  // namespace
}  // namespace trovik::storage

#endif
