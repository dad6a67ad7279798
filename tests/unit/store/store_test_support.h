// Helpers for the store and settings-command tests: a recording window, a
// child process without administrator rights or without write access to a
// folder (Linux), and a lock around the real registry's shared values
// (Windows).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include "common/test_support.h"
#include "core/app_handle.h"
#include "platform/paths.h"

namespace trovik::test {

// Records every window request as one word.
class FakeApp : public core::AppHandle {
 public:
  explicit FakeApp(bool has_window = true) : has_window_(has_window) {}
  bool has_main_window() override { return has_window_; }
  void set_always_on_top(bool on) override { calls.push_back(on ? "top:on" : "top:off"); }
  void set_fullscreen(bool on) override {
    calls.push_back(on ? "fullscreen:on" : "fullscreen:off");
  }
  void maximize() override { calls.push_back("maximize"); }
  void unmaximize() override { calls.push_back("unmaximize"); }
  void set_theme(const std::string& theme) override { calls.push_back("theme:" + theme); }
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
// Runs `enter`, then `body` when `enter` returned nothing, in a child process
// and returns what the last of them returned; "child failed" when the child
// could not report.
inline std::string run_in_child(const std::function<std::string()>& enter,
                                const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "child failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string out = enter();
    if (out.empty()) out = body();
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

// Runs `body` in a child process that has no administrator rights (when the
// tests run as root it becomes nobody) and returns what the body returned;
// "child failed" when the child could not report.
inline std::string run_unprivileged(const std::function<std::string()>& body) {
  return run_in_child(
      [] {
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
             ::setresuid(65534, 65534, 65534) != 0)) {
          return std::string("child failed");
        }
        return std::string();
      },
      body);
}

// For an ordinary user's child: a user and mount namespace of its own, in
// which `dir` is a read-only mount, and no capabilities left from them.
// Nothing when done; "skip: <why>" when the kernel refuses.
inline std::string enter_read_only_mount(const std::filesystem::path& dir) {
  const std::string uid = std::to_string(::geteuid());
  const std::string gid = std::to_string(::getegid());
  auto refused = [](const std::string& what) {
    return "skip: the kernel refuses " + what + " (" + std::strerror(errno) + ")";
  };
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return refused("a user namespace");
  auto put = [](const char* file, const std::string& text) {
    const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
    const bool ok =
        fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) ::close(fd);
    return ok;
  };
  // The user and group stay who they were: the same ids inside as outside.
  if (!put("/proc/self/setgroups", "deny") || !put("/proc/self/uid_map", uid + " " + uid + " 1") ||
      !put("/proc/self/gid_map", gid + " " + gid + " 1")) {
    return refused("an id map");
  }
  struct statvfs vfs {};
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
      ::statvfs(dir.c_str(), &vfs) != 0) {
    return refused("a bind mount");
  }
  // A remount must keep the flags the outer mount locked.
  const unsigned long kept =
      vfs.f_flag & (ST_NOSUID | ST_NODEV | ST_NOEXEC | ST_NOATIME | ST_NODIRATIME | ST_RELATIME);
  if (::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | kept, nullptr) !=
      0) {
    return refused("a read-only remount");
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[2]{};
  if (::syscall(SYS_capset, &header, none) != 0) return std::string("child failed");
  return std::string();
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

// Runs `body` in a child process that may not write into `dir` (made when
// missing) and returns what the body returned. As root the folder is made
// read-only and the child becomes nobody; an ordinary user may make its own
// folder writable again, so there the folder is a read-only mount in the
// child's own namespaces (writes fail as on a read-only disk). "skip: <why>"
// when the kernel refuses those namespaces.
inline std::string run_denied_writes(const std::filesystem::path& dir,
                                     const std::function<std::string()>& body) {
  if (::geteuid() == 0) {
    ReadOnlyDir locked(dir);
    return run_unprivileged(body);
  }
  std::filesystem::create_directories(dir);
  // Private, as the program makes its folders: only the mount says no.
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
  return run_in_child([&dir] { return enter_read_only_mount(dir); }, body);
}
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
