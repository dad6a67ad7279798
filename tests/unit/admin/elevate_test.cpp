#include "platform/elevate.h"

#include <gtest/gtest.h>

#include "common/test_support.h"
#include "platform/env.h"
#include "platform/paths.h"

#ifdef _WIN32
#include <chrono>
#include <thread>

#include "platform/restart.h"
#include "platform/windows/handle.h"
#include "platform/windows/system_calls.h"
#else
#include <unistd.h>
#endif

namespace trovik::admin {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

#ifndef _WIN32

// The stand-in runs the helper itself when already root; as another user it
// would ask pkexec, which a test must not do.
class LinuxElevation : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: as another user the stand-in asks pkexec";
  }
  fs::path helper(const std::string& body) {
    fs::path path = dir_ / "helper.sh";
    write_file(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n" + body);
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
  TempDir dir_;
};

TEST_F(LinuxElevation, AnswerLineCarriesAllThirtyTwoBits) {
  fs::path exe = helper("echo 'trovik-helper-exit 3000000000'\nexit 0\n");
  auto code = platform::run_elevated(exe, "--admin-cleanup  windows_temp,delivery_opt");
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 3'000'000'000u);
  EXPECT_EQ(read_file(dir_ / "args"), "--admin-cleanup\nwindows_temp,delivery_opt\n");
}

TEST_F(LinuxElevation, WithoutAnswerTheRunFails) {
  // A crashed helper's status must not read as its answer (MiB freed).
  for (const char* body : {"echo 'trovik-helper-exit nonsense'\nexit 7\n", "kill -SEGV $$\n"}) {
    fs::path exe = helper(body);
    auto code = platform::run_elevated(exe, "--admin-cleanup windows_temp");
    ASSERT_FALSE(code) << body;
    EXPECT_TRUE(code.error().starts_with("The admin helper ended without an answer (status "))
        << code.error();
  }
}

TEST_F(LinuxElevation, MissingProgramGivesTheSystemError) {
  auto code = platform::run_elevated(dir_ / "missing", "--admin-kill 12");
  ASSERT_FALSE(code);
  EXPECT_TRUE(code.error().ends_with("(os error 2)")) << code.error();
}

#else

// Wine carries out the "runas" verb without a prompt, so the real call runs.
TEST(WindowsElevation, RunasGivesTheWholeExitCode) {
  TempDir answers;
  test::ScopedEnv dir("TVK_FAKE_DIR", platform::path_to_utf8(answers.path()));
  write_file(answers / "powershell.code", "2147483000");
  fs::path exe = platform::current_exe()->parent_path() / "fakes" / "powershell.exe";
  auto code = platform::run_elevated(exe, "--admin-kill 12,13");
  if (!code) GTEST_SKIP() << "this Wine does not carry out runas: " << code.error();
  EXPECT_EQ(*code, 2147483000u);
  EXPECT_EQ(read_file(answers / "powershell.args"), "--admin-kill\n12,13\n--\n");
}

// Wine hands the variables on (Windows may build the helper's environment
// itself) and puts this process's own back afterwards.
TEST(WindowsElevation, VariablesReachTheHelperAndAreRemovedAfter) {
  TempDir answers;
  test::ScopedEnv dir("TVK_FAKE_DIR", platform::path_to_utf8(answers.path()));
  test::ScopedEnv key("TVK_KEY", std::nullopt);
  fs::path exe = platform::current_exe()->parent_path() / "fakes" / "powershell.exe";
  auto code = platform::run_elevated(exe, "--admin-kill 12", {{"TVK_KEY", "12:34"}});
  if (!code) GTEST_SKIP() << "this Wine does not carry out runas: " << code.error();
  EXPECT_EQ(read_file(answers / "powershell.env"), "12:34\n");
  EXPECT_FALSE(platform::get_env("TVK_KEY"));
}

// The package starts through the shell without a verb (Wine has no installer
// detection and no prompt, so the start itself runs); the file is held while
// it starts and let go once it has.
TEST(UpdatePackage, StartsThroughTheShellAndLetsTheFileGo) {
  TempDir answers;
  test::ScopedEnv dir("TVK_FAKE_DIR", platform::path_to_utf8(answers.path()));
  fs::path package = answers / "trovik-update-9.9.9.exe";
  fs::copy_file(platform::current_exe()->parent_path() / "fakes" / "powershell.exe", package);
  auto started = platform::start_update_package(package);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(*started, platform::AfterPackage::exit);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (read_file(answers / "powershell.args") != "--\n" &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(read_file(answers / "powershell.args"), "--\n");  // ran, with no arguments
  // Nothing of the program holds the file once the start succeeded.
  platform::win::UniqueHandle again = platform::win::own(
      CreateFileW(package.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, 0, nullptr));
  EXPECT_TRUE(again);
}

// The start runs on a pool thread and the program ends right after it: the
// shell is told to finish its work before the call returns.
ULONG started_with_mask = 0;
BOOL WINAPI note_shell_start(SHELLEXECUTEINFOW* info) {
  started_with_mask = info->fMask;
  return ShellExecuteExW(info);
}

TEST(UpdatePackage, TheShellFinishesTheStartBeforeTheCallReturns) {
  TempDir answers;
  test::ScopedEnv dir("TVK_FAKE_DIR", platform::path_to_utf8(answers.path()));
  fs::path package = answers / "trovik-update-9.9.9.exe";
  fs::copy_file(platform::current_exe()->parent_path() / "fakes" / "powershell.exe", package);
  started_with_mask = 0;
  platform::win::set_shell_execute_call(note_shell_start);
  auto started = platform::start_update_package(package);
  platform::win::set_shell_execute_call(nullptr);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started_with_mask & SEE_MASK_NOASYNC, static_cast<ULONG>(SEE_MASK_NOASYNC));
  EXPECT_EQ(started_with_mask & SEE_MASK_FLAG_NO_UI, static_cast<ULONG>(SEE_MASK_FLAG_NO_UI));
  // Let it end before its folder goes.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (read_file(answers / "powershell.args") != "--\n" &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST(UpdatePackage, AMissingPackageIsNotStarted) {
  TempDir dir;
  auto missing = platform::start_update_package(dir / "trovik-update-9.9.9.exe");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().ends_with("(os error 2)")) << missing.error();
}

TEST(QuietCriticalErrors, SetForTheScopeAndPutBack) {
  SetThreadErrorMode(0, nullptr);
  {
    platform::win::QuietCriticalErrors quiet;
    EXPECT_EQ(GetThreadErrorMode() & SEM_FAILCRITICALERRORS,
              static_cast<DWORD>(SEM_FAILCRITICALERRORS));
  }
  EXPECT_EQ(GetThreadErrorMode(), 0u);
}

#endif

TEST(SplitParams, BlanksSeparate) {
  EXPECT_EQ(platform::split_params("--admin-kill 1,2"),
            (std::vector<std::string>{"--admin-kill", "1,2"}));
  EXPECT_EQ(platform::split_params("--admin-kill "), std::vector<std::string>{"--admin-kill"});
  EXPECT_EQ(platform::split_params("--admin-startup  4b\t4c"),
            (std::vector<std::string>{"--admin-startup", "4b", "4c"}));
}

}  // namespace
}  // namespace trovik::admin
