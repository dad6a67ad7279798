/*
 * Exercises registry reads and writes, the start-at-login switch built on them and the texts made
 * from error codes. Values go in through the code under test and come back either through its own
 * string reader or as a raw type with bytes, so that the stored encoding is checked as well as the
 * round trip. Most tests stay below a key named after themselves, while the start-at-login ones
 * touch fixed keys that tests share and so hold a lock. Linux adds cases that depend on hives
 * being JSON files: refused writes, a damaged file, and processes and threads writing together.
 */
#include "store/app_registry.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/test_support.h"
#include "platform/autostart.h"
#include "platform/paths.h"
#include "store/store_test_support.h"

namespace trovik::store {
namespace {

namespace fs = std::filesystem;
using test::DataFolder;

// Takes ints so that values such as 0xD8 can stand in a braced list beside characters without
// casts at each call.
std::vector<uint8_t> bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// Reads a value with no conversion, giving its type and exact bytes. Any nonzero code becomes
// nullopt, so a missing value and a failed read look alike here.
std::optional<std::pair<uint32_t, std::vector<uint8_t>>> raw(platform::RegRoot root,
                                                             const std::string& key,
                                                             const std::string& name) {
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (platform::reg_get_raw(root, key, name, type, data) != 0) return std::nullopt;
  return std::make_pair(type, data);
}

// Each test works under a key of its own. On Linux the hives follow the
// test's data folder; on Windows the registry is the real one (Wine's prefix),
// so the keys are removed afterwards.
class Registry : public ::testing::Test {
 protected:
  // Clears the key before the test too, since a run that was killed never reached TearDown and may
  // have left values behind.
  void SetUp() override {
    key_ = std::string("Software\\TrovikTest\\") +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    (void)platform::reg_delete_tree(platform::RegRoot::CurrentUser, key_);
  }
  void TearDown() override {
    (void)platform::reg_delete_tree(platform::RegRoot::CurrentUser, key_);
#ifdef _WIN32
    (void)platform::reg_delete_tree(platform::RegRoot::LocalMachine, key_);
#endif
  }

  // Built before SetUp and destroyed after TearDown, so on Linux both of their deletions act on
  // this test's own hive.
  DataFolder folder_;
  std::string key_;
};

TEST_F(Registry, StringsRoundTripUnderNewParents) {
  std::string deep = key_ + "\\Deep\\Er";
  // The literal is split after \x9F because a hex escape runs on as far as it can and would
  // swallow the "e".
  std::string text =
      "Gr\xC3\xBC\xC3\x9F"
      "e \xF0\x9F\x98\x80 \"q\" C:\\Program Files";
  ASSERT_TRUE(reg_set_string(deep, "Name", text));
  EXPECT_EQ(reg_get_string(deep, "Name"), text);
  auto value = raw(platform::RegRoot::CurrentUser, deep, "Name");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->first, kRegSz);
  // UTF-16 units by word, blanks between, with the terminator last: 5 for the first word, 2 for
  // the emoji (a surrogate pair), 3 for the quoted q, 16 for the path. With three blanks and the
  // terminator that is 30 units, or 60 bytes.
  EXPECT_EQ(value->second.size(), (1 + 4 + 1 + 2 + 1 + 3 + 1 + 16 + 1) * 2u);
}

TEST_F(Registry, EmptyTextIsTwoZeroBytes) {
  ASSERT_TRUE(reg_set_string(key_, "Empty", ""));
  auto value = raw(platform::RegRoot::CurrentUser, key_, "Empty");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->first, kRegSz);
  // The two bytes are the UTF-16 terminator alone. An empty value must still read back as empty
  // text, not as missing.
  EXPECT_EQ(value->second, bytes({0, 0}));
  EXPECT_EQ(reg_get_string(key_, "Empty"), "");
}

TEST_F(Registry, GetStringLimitsAndMisses) {
  // The limit counts the terminator: 1023 characters make 1024 units and fit, while 1024 make 1025
  // and give nullopt instead of a shortened text.
  ASSERT_TRUE(reg_set_string(key_, "Fits", std::string(1023, 'a')));
  ASSERT_TRUE(reg_set_string(key_, "TooLong", std::string(1024, 'a')));
  ASSERT_TRUE(
      reg_set_value(platform::RegRoot::CurrentUser, key_, "Number", 4, bytes({1, 0, 0, 0})));
  // The bytes are little-endian: 0xD800, a high surrogate, then "A", which cannot complete the
  // pair. The reader puts U+FFFD in place of the lone half and keeps the "A".
  ASSERT_TRUE(reg_set_value(platform::RegRoot::CurrentUser, key_, "Unpaired", kRegSz,
                            bytes({0x00, 0xD8, 'A', 0, 0, 0})));
  EXPECT_EQ(reg_get_string(key_, "Fits"), std::string(1023, 'a'));
  EXPECT_EQ(reg_get_string(key_, "TooLong"), std::nullopt);
  EXPECT_EQ(reg_get_string(key_, "Number"), std::nullopt);
  EXPECT_EQ(reg_get_string(key_, "Missing"), std::nullopt);
  EXPECT_EQ(reg_get_string(key_ + "\\Missing", "Fits"), std::nullopt);
  EXPECT_EQ(reg_get_string(key_, "Unpaired"),
            "\xEF\xBF\xBD"
            "A");
}

TEST_F(Registry, StartupApprovedStyleBinaryValue) {
  std::string key = key_ + "\\Explorer\\StartupApproved\\Run";
  // Binary data gets no terminator and no text conversion, so these twelve bytes must come back as
  // exactly twelve.
  auto data = bytes({3, 0, 0, 0, 0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0x01});
  ASSERT_TRUE(reg_set_value(platform::RegRoot::CurrentUser, key, "Some App", kRegBinary, data));
  auto value = raw(platform::RegRoot::CurrentUser, key, "Some App");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->first, kRegBinary);
  EXPECT_EQ(value->second, data);
}

TEST_F(Registry, MachineWideValue) {
#ifndef _WIN32
  test::TempDir machine;
  // Points the machine-wide hive at a temporary folder, which has to outlive the write and both
  // reads below.
  test::ScopedEnv redirect("TROVIK_HKLM_DIR", platform::path_to_utf8(machine.path() / "registry"));
#endif
  auto written =
      reg_set_value(platform::RegRoot::LocalMachine, key_, "Item", kRegBinary, bytes({2}));
  if (!written && written.error_code() == ErrorCode::needs_admin) {
    GTEST_SKIP() << "needs administrator rights";
  }
  ASSERT_TRUE(written) << reg_debug_text(written.failure());
  EXPECT_EQ(raw(platform::RegRoot::LocalMachine, key_, "Item"),
            std::make_pair(kRegBinary, bytes({2})));
  // The same key path under the user's root stays empty, which shows that the root chooses the
  // hive.
  EXPECT_EQ(raw(platform::RegRoot::CurrentUser, key_, "Item"), std::nullopt);
}

TEST_F(Registry, DeleteAppValueTakesMissingAsDone) {
  EXPECT_TRUE(delete_app_value(key_ + "\\Missing"));
  ASSERT_TRUE(reg_set_string(key_, "Other", "x"));
  // The key exists now but lacks the program's value; that counts as done too, and "Other" must
  // survive both this call and the next deletion.
  EXPECT_TRUE(delete_app_value(key_));
  ASSERT_TRUE(reg_set_string(key_, kAppValueName, "x"));
  EXPECT_TRUE(delete_app_value(key_));
  EXPECT_EQ(reg_get_string(key_, kAppValueName), std::nullopt);
  EXPECT_EQ(reg_get_string(key_, "Other"), "x");
}

TEST_F(Registry, StartLoginWritesAndDeletesTheRunValue) {
  // The Run and StartupApproved keys are fixed, not below key_, so tests running at the same time
  // would overwrite each other's values without this lock.
  test::SharedRegistryLock lock;
  const std::string exe = "C:\\Program Files\\Trovik\\trovik.exe";
  auto approved = bytes({3, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8});
  (void)delete_app_value(kRunKey);
  ASSERT_TRUE(reg_set_value(platform::RegRoot::CurrentUser, kStartupApprovedRunKey, kAppValueName,
                            kRegBinary, approved));

  // Start-up's rewrite keeps the user's choice in Windows' own settings.
  EXPECT_TRUE(set_start_login(exe, false));
  // The quotes keep a path with blanks, like this one, together as one argument, apart from the
  // --minimized that follows.
  EXPECT_EQ(reg_get_string(kRunKey, kAppValueName), "\"" + exe + "\" --minimized");
  EXPECT_TRUE(raw(platform::RegRoot::CurrentUser, std::string(kStartupApprovedRunKey),
                  std::string(kAppValueName)));

  // Turning it on in the program clears it.
  EXPECT_TRUE(set_start_login(exe, true));
  EXPECT_FALSE(raw(platform::RegRoot::CurrentUser, std::string(kStartupApprovedRunKey),
                   std::string(kAppValueName)));

  // No path means off: the Run value is deleted, and deleting it again still succeeds.
  EXPECT_TRUE(set_start_login(std::nullopt, true));
  EXPECT_EQ(reg_get_string(kRunKey, kAppValueName), std::nullopt);
  EXPECT_TRUE(set_start_login(std::nullopt, true));  // already gone
  // Turning on with nothing to clear.
  EXPECT_TRUE(set_start_login(exe, true));
  EXPECT_TRUE(set_start_login(std::nullopt, true));
}

#ifndef _WIN32
// On Linux the desktop's autostart entry follows the Run value, with the
// program's path quoted so the desktop reads it back whole.
TEST_F(Registry, StartLoginFollowsTheAutostartEntry) {
  test::SharedRegistryLock lock;
  auto entry = platform::autostart_entry_path();
  ASSERT_TRUE(entry);
  const std::string exe = "/opt/My $App \"x\" `y`\\z 100%/trovik";
  EXPECT_TRUE(set_start_login(exe, true));
  std::string text = test::read_file(*entry);
  EXPECT_NE(text.find(R"(
Exec="/opt/My \\$App \\"x\\" \\`y\\`\\\\z 100%%/trovik" --minimized
)"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\n")) << text;
  EXPECT_TRUE(set_start_login(std::nullopt, true));
  EXPECT_FALSE(std::filesystem::exists(*entry));
  EXPECT_EQ(reg_get_string(kRunKey, kAppValueName), std::nullopt);

  // A path the entry cannot hold fails the switch and leaves no Run value.
  auto failure = set_start_login("/opt/a\nb/trovik", true);
  ASSERT_FALSE(failure);
  EXPECT_EQ(failure.error_code(), ErrorCode::failed);
  EXPECT_FALSE(std::filesystem::exists(*entry));
  EXPECT_EQ(reg_get_string(kRunKey, kAppValueName), std::nullopt);
}
#endif

TEST(RegErrors, FromCodesAndDebugText) {
  Error denied = reg_error_from_code(5);
  EXPECT_EQ(denied.code, ErrorCode::needs_admin);
  // A denial carries no message, only its kind and the system's code, so callers have to go by the
  // kind.
  EXPECT_EQ(denied.message, "");
  EXPECT_EQ(denied.os_code, 5);
  EXPECT_EQ(reg_debug_text(reg_error_from_code(5)), "NeedsAdmin");
  Error missing = reg_error_from_code(2);
  EXPECT_EQ(missing.code, ErrorCode::failed);
  EXPECT_EQ(missing.os_code, 2);
#ifdef _WIN32
  // The system's message with its code.
  ASSERT_TRUE(missing.message.ends_with(" (os error 2)")) << missing.message;
  EXPECT_GT(missing.message.size(), std::string(" (os error 2)").size());
  EXPECT_EQ(missing.message.find_first_of("\r\n"), std::string::npos);
  // The suffix " (os error 2)" is 13 characters long, so this is the last character of the
  // system's own message, which must not be a blank left over from trimming its line end.
  EXPECT_NE(missing.message[missing.message.size() - 14], ' ');
#else
  // The stand-in's own words, naming its file: Linux has no Windows codes.
  EXPECT_EQ(missing.message, "That registry value isn't there.");
  for (uint32_t code : {112u, 1009u, 1016u, 4321u}) {
    for (auto root : {platform::RegRoot::CurrentUser, platform::RegRoot::LocalMachine}) {
      const std::string text = reg_error_from_code(code, root).message;
      const std::string file = root == platform::RegRoot::CurrentUser ? "hkcu.json" : "hklm.json";
      EXPECT_TRUE(text.starts_with("Trovik's registry file /")) << text;
      // The slash before and the blank after make sure the whole file name is matched, and that
      // each root names its own hive.
      EXPECT_NE(text.find("/" + file + " "), std::string::npos) << text;
      EXPECT_EQ(text.find("os error"), std::string::npos) << text;
      EXPECT_TRUE(text.ends_with(".")) << text;
    }
  }
#endif
  Error other = err("a \"b\" c\\d (os error 1)");
  // Quotes and backslashes are escaped in the debug form. The x delimiter is needed because the
  // text itself contains )" and would end a plain raw string.
  EXPECT_EQ(reg_debug_text(other), R"x(Other("a \"b\" c\\d (os error 1)"))x");
}

#ifdef _WIN32
TEST_F(Registry, DeniedWriteNeedsAdmin) {
  if (test::running_under_wine()) {
    GTEST_SKIP()
        << "Wine grants every registry access (no access checks on keys, an administrator token)";
  }
  auto written =
      reg_set_value(platform::RegRoot::LocalMachine, key_, "Item", kRegBinary, bytes({2}));
  // A write that succeeds shows the rights are there, so there is no denial to test; TearDown
  // removes the value.
  if (written) GTEST_SKIP() << "running with administrator rights";
  EXPECT_EQ(written.error_code(), ErrorCode::needs_admin);
}
#else
TEST_F(Registry, DeniedWriteNeedsAdmin) {
  test::TempDir machine;
  test::ScopedEnv redirect("TROVIK_HKLM_DIR", platform::path_to_utf8(machine.path() / "registry"));
  test::ReadOnlyDir locked(machine.path());
  std::string key = key_;
  std::string outcome = test::run_unprivileged([&key] {
    auto machine_wide =
        reg_set_value(platform::RegRoot::LocalMachine, key, "Item", kRegBinary, bytes({2}));
    return machine_wide ? std::string("written") : reg_debug_text(machine_wide.failure());
  });
  EXPECT_EQ(outcome, "NeedsAdmin");
  // The refused write must not leave even the hive's folder behind.
  EXPECT_FALSE(fs::exists(machine.path() / "registry"));

  // The same for the user's own hive when its folder may not be written.
  ASSERT_TRUE(reg_set_string(kRunKey, kAppValueName, "x"));
  // The Run value has to exist beforehand: deleting a missing one counts as done and would never
  // meet the denial.
  outcome = test::run_denied_writes(folder_.root() / "trovik-registry", [&key] {
    auto user = delete_app_value(kRunKey);
    auto written = reg_set_string(key, "After", "y");
    return (user ? "deleted" : reg_debug_text(user.failure())) + "," +
           (written ? "written" : reg_debug_text(written.failure()));
  });
  // The helper reports that it cannot deny writes here as "skip: " and a reason; 6 is the length
  // of that prefix.
  if (outcome.starts_with("skip: ")) GTEST_SKIP() << outcome.substr(6);
  EXPECT_EQ(outcome, "NeedsAdmin,NeedsAdmin");
  EXPECT_EQ(reg_get_string(kRunKey, kAppValueName), "x");
  EXPECT_EQ(reg_get_string(key_, "After"), std::nullopt);
}

TEST_F(Registry, ACorruptHiveIsNeverWrittenOver) {
  fs::path hive = folder_.root() / "trovik-registry" / "hkcu.json";
  test::write_file(hive, "{\"keys\":[oops");
  // Taking an unreadable hive for an empty one would replace all its keys with this single value,
  // so the write fails and the file keeps its bytes. Reads just find nothing.
  auto failure = reg_set_string(key_, "Name", "x");
  ASSERT_FALSE(failure);
  EXPECT_EQ(failure.error_code(), ErrorCode::failed);
  EXPECT_EQ(failure.error(), "Trovik's registry file " + platform::path_to_utf8(hive) +
                                 " is damaged, so Trovik left it as it is.");
  EXPECT_EQ(test::read_file(hive), "{\"keys\":[oops");
  EXPECT_EQ(reg_get_string(key_, "Name"), std::nullopt);
}

TEST_F(Registry, ConcurrentWritersAllLand) {
  auto write_many = [this](const std::string& prefix) {
    for (int i = 0; i < 25; ++i) {
      // Stops at the first failed write, which a thread reports through EXPECT_TRUE and a child
      // process through its exit code.
      if (!reg_set_string(key_, prefix + std::to_string(i), "v")) return false;
    }
    return true;
  };
  std::vector<pid_t> children;
  for (int c = 0; c < 2; ++c) {
    pid_t pid = ::fork();
    // Forking comes before the threads start, as a child would otherwise inherit locks held by
    // threads it doesn't have. _exit skips destructors, so the child cannot remove the data folder
    // the parent still uses.
    if (pid == 0) ::_exit(write_many("p" + std::to_string(c) + "-") ? 0 : 1);
    children.push_back(pid);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] { EXPECT_TRUE(write_many("t" + std::to_string(t) + "-")); });
  }
  for (auto& t : threads) t.join();
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // All 6 writers' 25 values, 150 in total, must be there. A writer that saved a stale copy of the
  // hive would have dropped some of the others'.
  for (const char* prefix : {"p0-", "p1-", "t0-", "t1-", "t2-", "t3-"}) {
    for (int i = 0; i < 25; ++i) {
      EXPECT_EQ(reg_get_string(key_, prefix + std::to_string(i)), "v") << prefix << i;
    }
  }
}
#endif

}  // namespace
}  // namespace trovik::store
