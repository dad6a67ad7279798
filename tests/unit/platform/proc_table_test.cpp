// The process table's descriptor cache over a made-up /proc folder: values
// read again through kept descriptors, ids reused, processes that end,
// refusals remembered, and a low open-file limit.
#ifndef _WIN32
#include "platform/linux/proc_table.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include "common/child_process.h"
#include "common/test_support.h"
#include "platform/linux/proc_files.h"
#include "platform/linux/proc_text.h"

namespace trovik::platform::linux_files {
namespace {

namespace fs = std::filesystem;

struct FakeProcess {
  uint32_t pid = 0;
  std::string name = "worker";
  uint32_t parent = 1;
  uint64_t start = 100;  // ticks after boot
  uint64_t user = 30;
  uint64_t system = 20;
  uint64_t resident = 256;  // pages
  uint64_t read = 4096;
  uint64_t write = 8192;
  bool io = true;       // has a readable io file
  bool thread = false;  // a thread's folder, found only by its id
};

const uint64_t kHz = static_cast<uint64_t>(sysconf(_SC_CLK_TCK));
const uint64_t kPage = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));

// A /proc folder with an uptime of 1000 s and the processes written into it.
class FakeProc {
 public:
  FakeProc() { test::write_file(dir_ / "uptime", "1000.50 7000.00\n"); }

  fs::path root() const { return dir_.path(); }
  fs::path folder(uint32_t pid) const { return dir_ / std::to_string(pid); }

  // Writes the files in place, so descriptors kept open see the new text.
  void put(const FakeProcess& p) {
    fs::create_directories(folder(p.pid));
    const std::string stat =
        std::to_string(p.pid) + " (" + p.name + ") S " + std::to_string(p.parent) +
        " 1 1 0 -1 4194560 0 0 0 0 " + std::to_string(p.user) + " " + std::to_string(p.system) +
        " 0 0 20 0 1 0 " + std::to_string(p.start) + " 1000 " + std::to_string(p.resident) +
        " 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 " + (p.thread ? "-1" : "17") + " 3 0 0\n";
    test::write_file(folder(p.pid) / "stat", stat);
    if (p.io) {
      test::write_file(
          folder(p.pid) / "io",
          "rchar: 1\nwchar: 2\nsyscr: 3\nsyscw: 4\nread_bytes: " + std::to_string(p.read) +
              "\nwrite_bytes: " + std::to_string(p.write) + "\ncancelled_write_bytes: 0\n");
    }
  }

  // The process ends: its files read empty through old descriptors, and its
  // folder goes.
  void end(uint32_t pid) {
    for (const char* file : {"stat", "io"}) {
      if (fs::exists(folder(pid) / file)) test::write_file(folder(pid) / file, "");
    }
    fs::rename(folder(pid), dir_ / ("gone-" + std::to_string(pid) + "-" + std::to_string(ends_++)));
  }

 private:
  test::TempDir dir_;
  int ends_ = 0;
};

ProcessEntry expected(const FakeProcess& p) {
  ProcessEntry e;
  e.pid = p.pid;
  e.parent = p.parent;
  e.name = p.name;
  e.start_time = p.start;
  e.run_secs =
      static_cast<uint64_t>(1000.5 - static_cast<double>(p.start) / static_cast<double>(kHz));
  e.cpu_time_ns = (p.user + p.system) * (1'000'000'000 / kHz);
  e.memory = p.resident * kPage;
  e.read_bytes = p.io ? p.read : 0;
  e.write_bytes = p.io ? p.write : 0;
  return e;
}

void expect_table(const std::vector<ProcessEntry>& got, const std::vector<FakeProcess>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    const ProcessEntry e = expected(want[i]);
    SCOPED_TRACE(e.pid);
    EXPECT_EQ(got[i].pid, e.pid);
    EXPECT_EQ(got[i].parent, e.parent);
    EXPECT_EQ(got[i].name, e.name);
    EXPECT_EQ(got[i].start_time, e.start_time);
    EXPECT_EQ(got[i].run_secs, e.run_secs);
    EXPECT_EQ(got[i].cpu_time_ns, e.cpu_time_ns);
    EXPECT_EQ(got[i].memory, e.memory);
    EXPECT_EQ(got[i].read_bytes, e.read_bytes);
    EXPECT_EQ(got[i].write_bytes, e.write_bytes);
    EXPECT_FALSE(got[i].kernel_thread);
  }
}

TEST(ProcTable, LaterPassesReadThroughKeptDescriptors) {
  FakeProc proc;
  std::vector<FakeProcess> procs = {{.pid = 7}, {.pid = 12, .name = "a (b) c"}, {.pid = 300}};
  for (const auto& p : procs) proc.put(p);
  fs::create_directories(proc.root() / "self");  // not an id

  ProcTable table(proc.root().string());
  expect_table(table.list(), procs);
  EXPECT_EQ(table.open_descriptors(), 6u);
  const size_t opens = table.opens();

  procs[1].user = 900;
  procs[1].name = "renamed";
  procs[2].read = 1 << 20;
  procs[2].system = 21;  // it ran to move the data
  for (const auto& p : procs) proc.put(p);
  expect_table(table.list(), procs);
  EXPECT_EQ(table.opens(), opens) << "a known process's files are opened once";

  table.close();
  EXPECT_EQ(table.open_descriptors(), 0u);
  expect_table(table.list(), procs);
  EXPECT_EQ(table.open_descriptors(), 0u);
}

TEST(ProcTable, ProcessesThatEndCloseTheirDescriptors) {
  FakeProc proc;
  std::vector<FakeProcess> procs = {{.pid = 7}, {.pid = 8}, {.pid = 9}};
  for (const auto& p : procs) proc.put(p);
  ProcTable table(proc.root().string());
  table.list();
  ASSERT_EQ(table.open_descriptors(), 6u);

  proc.end(8);
  // Still listed but already unreadable: ended between the listing and the read.
  test::write_file(proc.folder(9) / "stat", "");
  expect_table(table.list(), {procs[0]});
  EXPECT_EQ(table.open_descriptors(), 2u);
}

// The new process under an old id is read from its own files, and what the
// old one refused does not hold for it; with descriptors kept or without.
TEST(ProcTable, ReusedIdIsReadAsTheNewProcess) {
  for (bool cached : {true, false}) {
    SCOPED_TRACE(cached ? "descriptors kept" : "descriptors closed after each read");
    FakeProc proc;
    ProcTable table(proc.root().string(), cached ? SIZE_MAX : 0);
    FakeProcess old{.pid = 42, .start = 100, .io = false};
    FakeProcess kept{.pid = 43, .start = 100, .read = 5, .write = 6};
    proc.put(old);
    proc.put(kept);
    expect_table(table.list(), {old, kept});
    EXPECT_TRUE(table.details(42, {}).exe.empty());

    proc.end(42);
    FakeProcess reused{.pid = 42, .name = "newcomer", .start = 200, .read = 77, .write = 88};
    proc.put(reused);
    fs::create_directory_symlink("/usr", proc.folder(42) / "cwd");
    expect_table(table.list(), {reused, kept});
    EXPECT_EQ(table.open_descriptors(), cached ? 4u : 0u);
    EXPECT_EQ(table.details(42, {}).cwd, "/usr");
  }
}

TEST(ProcTable, RefusalsAreRememberedUntilTheOwnerChanges) {
  FakeProc proc;
  FakeProcess p{.pid = 50, .io = false};
  proc.put(p);
  ProcTable table(proc.root().string());
  table.list();
  EXPECT_EQ(table.details(50, {}).exe, "");
  const size_t opens = table.opens();

  // Readable now, but the process runs as the same user: not asked again.
  proc.put({.pid = 50, .read = 1, .write = 2});
  fs::create_symlink("/usr/bin/env", proc.folder(50) / "exe");
  expect_table(table.list(), {p});
  EXPECT_EQ(table.details(50, {}).exe, "");
  EXPECT_EQ(table.opens(), opens);

  if (geteuid() != 0) GTEST_SKIP() << "changing the folder's owner needs root";
  ASSERT_EQ(::chown(proc.folder(50).c_str(), 65534, 65534), 0);
  // It ran to change who it runs as.
  proc.put({.pid = 50, .user = 31, .read = 1, .write = 2});
  expect_table(table.list(), {{.pid = 50, .user = 31, .read = 1, .write = 2}});
  EXPECT_EQ(table.details(50, {}).exe, "/usr/bin/env");
}

// A process that used no processor time since the last pass and whose
// counters stood still is read only every fifth pass, its last counters
// standing in between; one that ran, or whose counters moved at the last
// read, is read every pass.
TEST(ProcTable, AQuietProcessesIoIsReadOnlyNowAndThen) {
  FakeProc proc;
  FakeProcess p{.pid = 7, .read = 100};
  proc.put(p);
  ProcTable table(proc.root().string());
  expect_table(table.list(), {p});
  struct Step {
    const char* what;
    uint64_t user;
    uint64_t read;    // in the io file
    uint64_t listed;  // in the table
  };
  const Step steps[] = {
      {"quiet, counters changed unseen", 30, 200, 100},
      {"quiet, second pass", 30, 200, 100},
      {"quiet, third pass", 30, 200, 100},
      {"quiet, fourth pass", 30, 200, 100},
      {"fifth pass: read", 30, 200, 200},
      {"moved at the last read: read again", 30, 300, 300},
      {"moved again: read again", 30, 300, 300},
      {"stood still at the last read: quiet", 30, 400, 300},
      {"ran: read", 31, 500, 500},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    p.user = step.user;
    p.read = step.read;
    proc.put(p);
    FakeProcess listed = p;
    listed.read = step.listed;
    const auto got = table.list();
    expect_table(got, {listed});
    // The counters of the last read stand in, and say so.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].io_read, step.listed == step.read);
  }
}

TEST(ProcTable, DetailsOfTheListedProcessFromItsFolder) {
  FakeProc proc;
  proc.put({.pid = 60});
  fs::create_symlink("/usr/bin/env", proc.folder(60) / "exe");
  fs::create_directory_symlink("/tmp", proc.folder(60) / "cwd");
  test::write_file(proc.folder(60) / "cmdline", std::string("env\0-i\0a b\0", 11));
  ProcTable table(proc.root().string());
  table.list();
  const ProcessDetails d = table.details(60, {});
  EXPECT_EQ(d.exe, "/usr/bin/env");
  EXPECT_EQ(d.cmd, "env -i a b");
  EXPECT_EQ(d.cwd, "/tmp");
  const ProcessDetails only_cmd = table.details(60, {false, true, false});
  EXPECT_EQ(only_cmd.cmd, "env -i a b");
  EXPECT_TRUE(only_cmd.exe.empty() && only_cmd.cwd.empty());
}

// A command line is read no further than what is kept: a process's cmdline
// here is a pipe with little room, so whatever the table does not read stays
// unwritten. Its start comes back joined, cut before the character across
// the bound.
TEST(ProcTable, ACommandLineIsReadOnlyAsFarAsItIsKept) {
  using namespace std::string_literals;
  FakeProc proc;
  proc.put({.pid = 61});
  const fs::path cmdline = proc.folder(61) / "cmdline";
  ASSERT_EQ(::mkfifo(cmdline.c_str(), 0600), 0);
  std::string raw = "java\0-cp\0"s;
  raw.resize(kMostCommandLineBytes - 1, 'x');
  raw += "\xC3\xA9" + std::string(1 << 20, 'y');
  std::string want = raw.substr(0, kMostCommandLineBytes - 1);
  std::replace(want.begin(), want.end(), '\0', ' ');

  const auto old_pipe = std::signal(SIGPIPE, SIG_IGN);
  std::atomic<size_t> written = 0;
  std::thread writer([&] {
    // Opened without waiting, so that a reader that never comes cannot hang the test.
    int fd = -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while ((fd = ::open(cmdline.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (fd < 0) return;
    ::fcntl(fd, F_SETPIPE_SZ, 4096);
    ::fcntl(fd, F_SETFL, 0);
    for (size_t at = 0; at < raw.size(); at += 4096) {
      const ssize_t n = ::write(fd, raw.data() + at, std::min<size_t>(4096, raw.size() - at));
      if (n <= 0) break;
      written += static_cast<size_t>(n);
    }
    ::close(fd);
  });
  ProcTable table(proc.root().string());
  table.list();
  const ProcessDetails d = table.details(61, {false, true, false});
  writer.join();
  std::signal(SIGPIPE, old_pipe);
  EXPECT_EQ(d.cmd, want);
  EXPECT_LE(d.cmd.capacity(), kMostCommandLineBytes);
  EXPECT_LT(written.load(), kMostCommandLineBytes + 3 * 4096);
}

// A real process with a command line of 256 KiB: the kernel's text, cut.
TEST(ProcTable, RealLongCommandLineIsCut) {
  // sleep adds up its arguments.
  std::vector<std::string> args = {"sleep", "3600"};
  size_t size = 0;
  while (size < (256u << 10)) size += (args.emplace_back("0." + std::string(64, '0'))).size() + 1;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, argv.data(), environ), 0);
  // The spawn returns while the new program's arguments may not be in place.
  const std::string path = "/proc/" + std::to_string(child) + "/cmdline";
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!read_small_file(path.c_str()).value_or("").starts_with("sleep") &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ProcTable table;
  const ProcessDetails d = table.details(static_cast<uint32_t>(child), {false, true, false});
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  std::string joined;
  for (const auto& a : args) joined += (joined.empty() ? "" : " ") + a;
  EXPECT_EQ(d.cmd, joined.substr(0, kMostCommandLineBytes));
}

// A program replaced while it runs, or a working folder removed: the kernel
// marks the link's target " (deleted)", which is no part of the path; a path
// that really ends so keeps it.
TEST(ProcTable, TheDeletedMarkIsNoPartOfAPath) {
  FakeProc proc;
  test::TempDir real;
  test::write_file(real / "tool (deleted)", "a file of that very name");
  const struct {
    uint32_t pid;
    std::string exe;
    std::string cwd;
    std::string want_exe;
    std::string want_cwd;
  } cases[] = {
      {70, "/usr/lib/webkit/WebKitWebProcess (deleted)", "/home/me/shop (deleted)",
       "/usr/lib/webkit/WebKitWebProcess", "/home/me/shop"},
      {71, (real / "tool (deleted)").string(), "/ (deleted)", (real / "tool (deleted)").string(),
       "/"},
      {72, "/usr/bin/x (deleted) (deleted)", "/tmp", "/usr/bin/x (deleted)", "/tmp"},
  };
  for (const auto& c : cases) {
    proc.put({.pid = c.pid});
    fs::create_symlink(c.exe, proc.folder(c.pid) / "exe");
    fs::create_symlink(c.cwd, proc.folder(c.pid) / "cwd");
  }
  ProcTable table(proc.root().string());
  table.list();
  for (const auto& c : cases) {
    const ProcessDetails d = table.details(c.pid, {});
    EXPECT_EQ(d.exe, c.want_exe) << c.pid;
    EXPECT_EQ(d.cwd, c.want_cwd) << c.pid;
  }
}

// The processes `many` puts in place, without writing them.
std::vector<FakeProcess> many_listed(uint32_t count) {
  std::vector<FakeProcess> procs;
  for (uint32_t pid = 100; pid < 100 + count; ++pid) {
    procs.push_back({.pid = pid, .user = pid, .read = pid * 3});
  }
  return procs;
}

std::vector<FakeProcess> many(FakeProc& proc, uint32_t count) {
  std::vector<FakeProcess> procs = many_listed(count);
  for (const FakeProcess& p : procs) proc.put(p);
  return procs;
}

void set_limit(rlim_t soft, rlim_t hard) {
  const rlimit lim{soft, hard};
  if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) std::_Exit(3);
}

// Each in a fresh run over the fake folder at `arg`: the open-file limit and
// the user are the whole process's.
TROVIK_FRESH_BODY(low_file_limit) {
  const auto procs = many_listed(40);
  set_limit(512 + 10, 512 + 10);  // room for 10 kept descriptors
  ProcTable table(arg);
  bool ok = true;
  for (int pass = 0; pass < 2; ++pass) {
    const auto got = table.list();
    ok = ok && got.size() == procs.size() && table.open_descriptors() <= 10;
    for (size_t i = 0; ok && i < got.size(); ++i) {
      const ProcessEntry e = expected(procs[i]);
      ok = got[i].pid == e.pid && got[i].cpu_time_ns == e.cpu_time_ns &&
           got[i].read_bytes == e.read_bytes && got[i].memory == e.memory;
    }
  }
  set_limit(64, 64);  // below what the rest of the program keeps
  ProcTable tight(arg);
  ok = ok && tight.list().size() == procs.size() && tight.open_descriptors() == 0;
  return ok ? "ok" : "wrong";
}

TROVIK_FRESH_BODY(raised_file_limit) {
  set_limit(600, 4096);
  ProcTable table(arg);
  const bool listed = table.list().size() == 100;
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  return listed && table.open_descriptors() == 200 && lim.rlim_cur >= 712 && lim.rlim_cur <= 4096
             ? "ok"
             : "wrong";
}

TROVIK_FRESH_BODY(refused_once_a_pass) {
  const auto procs = many_listed(3);
  ProcTable table(arg);
  const auto first = table.list();
  const size_t opens = table.opens();
  const auto second = table.list();
  bool ok = first.size() == procs.size() && second.size() == procs.size() &&
            table.opens() == opens && table.open_descriptors() == procs.size();
  for (const auto& e : second) ok = ok && e.read_bytes == 0 && e.cpu_time_ns > 0;
  return ok ? "ok" : "wrong";
}

// The body's answer, or how its run ended when it did not end well.
std::string fresh_answer(const char* body, const FakeProc& proc,
                         const std::optional<test::TestUser>& user = std::nullopt) {
  const test::FreshRun run = test::run_fresh(body, proc.root().string(), user);
  return run.status == 0 ? run.answer : "ended with " + std::to_string(run.status);
}

TEST(ProcTableFreshRun, LowLimitFallsBackToOpeningEachFile) {
  FakeProc proc;
  many(proc, 40);
  EXPECT_EQ(fresh_answer("low_file_limit", proc), "ok");
}

TEST(ProcTableFreshRun, RaisesTheSoftLimitTowardsTheHardOne) {
  FakeProc proc;
  many(proc, 100);
  EXPECT_EQ(fresh_answer("raised_file_limit", proc), "ok");
}

// An ordinary user may not read another user's io file: the refusal gives
// zero transfers, as before, and is not asked again on the next pass.
TEST(ProcTableFreshRun, UnprivilegedUserIsRefusedOnceAPass) {
  const auto user = test::unprivileged_user();
  if (!user) GTEST_SKIP() << "dropping to another user needs root";
  FakeProc proc;
  const auto procs = many(proc, 3);
  for (const auto& p : procs) fs::permissions(proc.folder(p.pid) / "io", fs::perms::owner_read);
  fs::permissions(proc.root(), fs::perms::owner_all | fs::perms::group_exec |
                                   fs::perms::group_read | fs::perms::others_exec |
                                   fs::perms::others_read);
  EXPECT_EQ(fresh_answer("refused_once_a_pass", proc, user), "ok");
}

// The last id handed out, and the count of starts since boot (one a new id
// unless told otherwise).
void last_id(const FakeProc& proc, uint32_t id, std::optional<uint64_t> forks = std::nullopt) {
  test::write_file(proc.root() / "loadavg", "0.10 0.20 0.30 1/80 " + std::to_string(id) + "\n");
  test::write_file(proc.root() / "stat", "cpu  1 2 3 4 5 6 7 8 0 0\nctxt 99\nprocesses " +
                                             std::to_string(forks.value_or(id)) + "\n");
}

// With the folder numbering processes as this process sees them, only the
// ids after loadavg's last one can be new: the folder is not listed while it
// stays (or for more than ten passes); meanwhile processes that end still
// drop out.
TEST(ProcTable, ListsTheFolderAgainOnlyWhenAnIdWasHandedOut) {
  FakeProc proc;
  fs::create_symlink(std::to_string(getpid()), proc.root() / "self");
  last_id(proc, 10);
  std::vector<FakeProcess> procs = {{.pid = 7}, {.pid = 8}, {.pid = 9}};
  for (const auto& p : procs) proc.put(p);
  ProcTable table(proc.root().string());
  expect_table(table.list(), procs);

  proc.put({.pid = 12});  // a folder the unchanged last id says cannot be new
  proc.end(8);
  procs.erase(procs.begin() + 1);
  procs[0].user = 77;
  proc.put(procs[0]);
  expect_table(table.list(), procs);

  last_id(proc, 12);
  procs.push_back({.pid = 12});
  expect_table(table.list(), procs);

  // Only the first pass listed the folder; the next ten do not, the one after
  // lists it again.
  proc.put({.pid = 13});
  for (int pass = 4; pass <= 11; ++pass) EXPECT_EQ(table.list().size(), 3u) << pass;
  EXPECT_EQ(table.list().size(), 4u) << "listed again after ten passes";
}

// A few new ids are looked up one by one, leaving out threads (which have
// folders of their own when asked by id); many new ids, or a last id that
// went round past the top, list the folder.
TEST(ProcTable, NewIdsAreLookedUpOneByOneUnlessMany) {
  FakeProc proc;
  fs::create_symlink(std::to_string(getpid()), proc.root() / "self");
  last_id(proc, 100);
  std::vector<FakeProcess> procs = {{.pid = 7}, {.pid = 100}};
  for (const auto& p : procs) proc.put(p);
  ProcTable table(proc.root().string());
  expect_table(table.list(), procs);
  const size_t opens = table.opens();

  proc.put({.pid = 50});  // not after the last id: not looked for
  proc.put({.pid = 101, .name = "new one"});
  proc.put({.pid = 102, .thread = true});
  proc.put({.pid = 104, .parent = 101});
  last_id(proc, 105);
  procs.push_back({.pid = 101, .name = "new one"});
  procs.push_back({.pid = 104, .parent = 101});
  expect_table(table.list(), procs);
  // Each new process: its stat for the lookup, then its stat and io to keep;
  // the thread's stat; the two ids of nothing tried once each. The old
  // processes read through their kept descriptors.
  EXPECT_EQ(table.opens() - opens, 2u * 3 + 1 + 2);

  // More ids than are looked up one by one: the folder is listed.
  proc.end(102);
  last_id(proc, 105 + 65);
  procs.insert(procs.begin() + 1, FakeProcess{.pid = 50});
  expect_table(table.list(), procs);

  // The count went round past its top: listed again.
  proc.put({.pid = 3});
  last_id(proc, 4);
  procs.insert(procs.begin(), FakeProcess{.pid = 3});
  expect_table(table.list(), procs);

  // At the very top of the id space with nothing handed out since: nothing
  // to look up (the range after the last id must not wrap to every id).
  last_id(proc, UINT32_MAX);
  expect_table(table.list(), procs);
  const size_t at_top = table.opens();
  expect_table(table.list(), procs);
  EXPECT_LE(table.opens() - at_top, 1u);
}

// Every start takes an id: when more processes and threads started than the
// last id moved, the counter went round (or ids were handed out in another
// pid namespace), and a new process may have any id, so the folder is listed.
TEST(ProcTable, ACounterThatWentRoundListsTheFolder) {
  constexpr uint64_t kRound = 32768;  // the default id space
  struct Case {
    const char* what;
    uint32_t ids;    // how far the last id moved
    uint64_t forks;  // starts meanwhile
    bool listed;
  };
  const Case cases[] = {
      {"a few ids, one for each start", 3, 3, false},
      {"nothing started", 0, 0, false},
      {"fewer starts than ids (a failed start took one)", 5, 3, false},
      {"round the counter, stopping a few ids on", 10, kRound + 10, true},
      {"round the counter to the same id", 0, kRound, true},
      {"starts in another pid namespace", 2, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeProc proc;
    fs::create_symlink(std::to_string(getpid()), proc.root() / "self");
    last_id(proc, 100, 1000);
    proc.put({.pid = 7});
    ProcTable table(proc.root().string());
    ASSERT_EQ(table.list().size(), 1u);
    proc.put({.pid = 50});  // born after a wrap, below the last id
    last_id(proc, 100 + c.ids, 1000 + c.forks);
    EXPECT_EQ(table.list().size(), c.listed ? 2u : 1u);
  }

  // Without the count of starts the folder is listed on every pass; a count
  // noted by the sampler's read of the stat file stands in for the file once.
  FakeProc proc;
  fs::create_symlink(std::to_string(getpid()), proc.root() / "self");
  last_id(proc, 100);
  fs::remove(proc.root() / "stat");
  ProcTable table(proc.root().string());
  EXPECT_EQ(table.list().size(), 0u);
  proc.put({.pid = 50});
  EXPECT_EQ(table.list().size(), 1u);
  table.note_fork_count(1000);
  table.list();  // listed: the count before is unknown
  proc.put({.pid = 60});
  table.note_fork_count(1000);
  EXPECT_EQ(table.list().size(), 1u) << "nothing started: not listed";
  table.note_fork_count(1000 + kRound);
  EXPECT_EQ(table.list().size(), 2u) << "round the counter: listed";
}

// The real table: every process read once more through kept descriptors
// gives the same ids and start times as a table that opens everything anew.
TEST(ProcTable, RealProcMatchesAFreshTable) {
  ProcTable kept;
  kept.list();
  const auto again = kept.list();
  const auto fresh = ProcTable().list();
  std::map<uint32_t, uint64_t> starts;
  for (const auto& e : fresh) starts[e.pid] = e.start_time;
  size_t matched = 0;
  for (const auto& e : again) {
    auto it = starts.find(e.pid);
    if (it == starts.end()) continue;  // ended or started meanwhile
    EXPECT_EQ(it->second, e.start_time) << e.pid;
    ++matched;
  }
  EXPECT_GT(matched, again.size() / 2);
  EXPECT_GT(kept.open_descriptors(), 0u);
}

// A thread of this process that waits until the end of the scope.
class WaitingThread {
 public:
  WaitingThread()
      : worker_([this] {
          tid_ = static_cast<pid_t>(::syscall(SYS_gettid));
          while (!done_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }) {
    while (tid_ == 0) std::this_thread::yield();
  }
  ~WaitingThread() {
    done_ = true;
    worker_.join();
  }
  pid_t tid() const { return tid_; }

 private:
  std::atomic<pid_t> tid_ = 0;
  std::atomic<bool> done_ = false;
  std::thread worker_;
};

// The kernel's own texts: a thread looked up by its id reads as a thread, the
// process itself does not.
TEST(ProcTable, RealThreadsReadAsThreads) {
  WaitingThread worker;
  const auto thread = read_small_file(("/proc/" + std::to_string(worker.tid()) + "/stat").c_str());
  const auto self = read_small_file("/proc/self/stat");
  ASSERT_TRUE(thread && self);
  EXPECT_TRUE(stat_is_thread(*thread)) << *thread;
  EXPECT_FALSE(stat_is_thread(*self)) << *self;
}

// On the real table, a process started between two passes is in the second
// and a thread started meanwhile is not, whether the pass looked the new ids
// up or listed the folder.
TEST(ProcTable, RealNewProcessIsFoundAndNewThreadIsNot) {
  ProcTable table;
  table.list();
  const pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    std::_Exit(0);
  }
  ASSERT_GT(child, 0);
  std::vector<ProcessEntry> listed;
  pid_t tid = 0;
  {
    WaitingThread worker;
    tid = worker.tid();
    listed = table.list();
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  auto has = [&](pid_t pid) {
    return std::any_of(listed.begin(), listed.end(),
                       [&](const ProcessEntry& e) { return e.pid == static_cast<uint32_t>(pid); });
  };
  EXPECT_TRUE(has(child));
  EXPECT_FALSE(has(tid));
  EXPECT_TRUE(has(::getpid()));
}

// A kept file is read whole from its start each time: texts larger than the
// first buffer, a text that shrinks, and the same records as a fresh read of
// a kernel file made of many records.
TEST(KeptFile, ReadsTheWholeTextAfreshEachTime) {
  test::TempDir dir;
  const fs::path path = dir / "figures";
  test::write_file(path, std::string(10000, 'a') + "end");
  KeptFile file(path.string());
  EXPECT_EQ(file.read(), std::string(10000, 'a') + "end");
  test::write_file(path, "short\n");
  EXPECT_EQ(file.read(), "short\n");
  test::write_file(path, "");
  EXPECT_EQ(file.read(), "");

  EXPECT_EQ(KeptFile((dir / "missing").string()).read(), std::nullopt);

  // The interface names of /proc/net/dev, one record each.
  auto names = [](const std::string& text) {
    std::vector<std::string> out;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = text.substr(at, end - at);
      out.push_back(line.substr(0, line.find(':')));
    }
    return out;
  };
  KeptFile net("/proc/net/dev");
  for (int i = 0; i < 3; ++i) {
    auto kept = net.read();
    auto fresh = read_small_file("/proc/net/dev");
    ASSERT_TRUE(kept && fresh);
    EXPECT_EQ(names(*kept), names(*fresh));
  }
}

}  // namespace
}  // namespace trovik::platform::linux_files
#endif
