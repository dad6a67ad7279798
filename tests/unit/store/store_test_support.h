// Helpers for the store and settings-command tests: a recording window, a
// child process without administrator rights (Linux), and a lock around the
// real registry's shared values (Windows).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "common/test_support.h"
#include "core/app_handle.h"
#include "platform/paths.h"

namespace trovik::test {

// Records every window request as one word.
class FakeApp : public AppHandle {
 public:
  explicit FakeApp(bool has_window = true) : has_window_(has_window) {}
  bool has_main_window() override { return has_window_; }
  void set_always_on_top(bool on) override { calls.push_back(on ? "top:on" : "top:off"); }
  void set_fullscreen(bool on) override {
    calls.push_back(on ? "fullscreen:on" : "fullscreen:off");
  }
  void maximize() override { calls.push_back("maximize"); }
  void unmaximize() override { calls.push_back("unmaximize"); }
  void show_main_window() override { calls.push_back("show"); }
  void notify(const std::string& title, const std::string&) override {
    calls.push_back("notify:" + title);
  }
  void exit(int code) override { calls.push_back("exit:" + std::to_string(code)); }

  std::vector<std::string> calls;

 private:
  bool has_window_;
};

#ifndef _WIN32
// Runs `body` in a child process that has no administrator rights (when the
// tests run as root it becomes nobody) and returns what the body returned;
// "child failed" when the child could not report.
inline std::string run_unprivileged(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "child failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
         ::setresuid(65534, 65534, 65534) != 0)) {
      ::_exit(2);
    }
    std::string out = body();
    ssize_t written = ::write(fds[1], out.data(), out.size());
    ::_exit(written == static_cast<ssize_t>(out.size()) ? 0 : 3);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : "child failed";
}

// Makes a folder read-only for the scope (for a process without root's rights).
class ReadOnlyDir {
 public:
  explicit ReadOnlyDir(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    ::chmod(dir_.c_str(), 0555);
  }
  ~ReadOnlyDir() { ::chmod(dir_.c_str(), 0755); }

 private:
  std::filesystem::path dir_;
};
#endif

// Tests that touch the Run and StartupApproved values share them on Windows,
// where the registry is the real one: one such test runs at a time, across
// processes. Elsewhere each test has a hive of its own.
class SharedRegistryLock {
 public:
  SharedRegistryLock() {
#ifdef _WIN32
    namespace fs = std::filesystem;
    path_ = fs::temp_directory_path() / "trovik-test-registry.lock";
    auto start = std::chrono::steady_clock::now();
    std::error_code ec;
    while (!fs::create_directory(path_, ec)) {
      // A test that crashed holding the lock leaves it behind.
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(60))
        fs::remove(path_, ec);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
#endif
  }
  ~SharedRegistryLock() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove(path_, ec);
  }
  SharedRegistryLock(const SharedRegistryLock&) = delete;
  SharedRegistryLock& operator=(const SharedRegistryLock&) = delete;

 private:
  std::filesystem::path path_;
};

// What a test of the startup switches stands on: the shared registry locked,
// a data folder of its own and, off Windows, a machine-wide hive of its own.
struct RegistrySandbox {
  SharedRegistryLock lock;
  DataFolder folder;
#ifndef _WIN32
  TempDir machine;
  ScopedEnv hive{"TROVIK_HKLM_DIR", platform::path_to_utf8(machine.path() / "registry")};
#endif
};

}  // namespace trovik::test
