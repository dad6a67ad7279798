#include "platform/linux/proc_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "base/json.h"
#include "base/text.h"
#include "platform/linux/proc_files.h"
#include "platform/linux/proc_text.h"

namespace trovik::platform::linux_files {

namespace {

// Descriptors left to the rest of the program when the cache sizes itself
// against the open-file limit.
constexpr size_t kReserve = 512;
// The highest the cache raises the soft limit to.
constexpr rlim_t kMostRaised = rlim_t{1} << 16;

constexpr uint8_t kRefusedIo = 1;
constexpr uint8_t kRefusedExe = 2;
constexpr uint8_t kRefusedCmd = 4;
constexpr uint8_t kRefusedCwd = 8;

constexpr uint32_t kUnknownOwner = UINT32_MAX;

// Passes that may go without listing the folder, a bound for an id counter
// that went all the way round between two passes.
constexpr unsigned kMostUnlisted = 10;
// New ids looked up one by one; more are found by listing the folder.
constexpr uint32_t kMostLookedUp = 64;
// A process that used no processor time since the last pass, and whose I/O
// counters stood still when last read, has its io file read again only
// after this many passes (its owner looked at as seldom): most of a large
// table sleeps, and the io file costs a third of a pass.
constexpr uint8_t kQuietIoPasses = 5;

uint64_t clock_ticks_per_sec() {
  static const uint64_t hz = [] {
    long v = sysconf(_SC_CLK_TCK);
    return v > 0 ? static_cast<uint64_t>(v) : 100;
  }();
  return hz;
}

uint64_t page_size() {
  static const uint64_t size = [] {
    long v = sysconf(_SC_PAGESIZE);
    return v > 0 ? static_cast<uint64_t>(v) : 4096;
  }();
  return size;
}

ssize_t read_at_start(int fd, char* buf, size_t size) {
  ssize_t n;
  do {
    n = ::pread(fd, buf, size, 0);
  } while (n < 0 && errno == EINTR);
  return n;
}

// The command line of the process's folder, read no further than what is
// kept and the few bytes that tell whether the character across the cut is
// whole: a command line may run to megabytes. Empty when it cannot be read.
std::string read_command_line(int root_fd, const char* path) {
  posix::UniqueFd fd(::openat(root_fd, path, O_RDONLY | O_CLOEXEC));
  if (!fd) return {};
  char buf[kMostCommandLineBytes + kCharacterTail];
  size_t got = 0;
  while (got < sizeof buf) {
    const ssize_t n = ::read(fd.get(), buf + got, sizeof buf - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {};
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return joined_command_line(std::string_view(buf, got), got < sizeof buf, kMostCommandLineBytes);
}

// The kernel marks the target of a process's exe or cwd link whose file or
// folder was removed (a program replaced by an update, a deleted project
// folder) with " (deleted)": that is no part of its name. A path that really
// ends so, and exists, keeps it.
std::string without_deleted_mark(std::string target) {
  constexpr std::string_view kMark = " (deleted)";
  struct stat st {};
  if (std::string_view(target).ends_with(kMark) && ::lstat(target.c_str(), &st) != 0) {
    target.resize(target.size() - kMark.size());
  }
  return target;
}

// "<pid>/<file>" relative to the root folder.
struct ProcPath {
  char text[40];
  ProcPath(uint32_t pid, const char* file) { std::snprintf(text, sizeof text, "%u/%s", pid, file); }
};

}  // namespace

struct ProcTable::Slot {
  uint32_t pid = 0;
  bool known = false;  // start is that of the process the descriptors belong to
  uint64_t start = 0;
  posix::UniqueFd stat_fd;
  posix::UniqueFd io_fd;
  uint8_t refused = 0;  // kRefused* bits, valid while the owner stays refused_owner
  uint32_t refused_owner = kUnknownOwner;
  std::string raw_name;  // the name's bytes in stat, and as valid UTF-8
  std::string name;
  // The io counters and processor time as of the last read of the io file,
  // whether the counters moved then, and the passes since.
  bool io_known = false;
  bool io_moved = false;
  uint8_t io_skipped = 0;
  uint64_t io_cpu_ns = 0;
  uint64_t read_bytes = 0;
  uint64_t write_bytes = 0;
};

struct ProcTable::Pass {
  double uptime = 0;
  size_t budget = 0;  // descriptors the slots may hold
  char buf[4096];
};

ProcTable::ProcTable(std::string root, size_t most_kept)
    : root_(std::move(root)), most_kept_(most_kept) {
  root_fd_.reset(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The ids of the last-id counter are those of this process's own pid
  // namespace; they tell about the folder only when it numbers alike.
  char self[24];
  const ssize_t n = root_fd_ ? ::readlinkat(root_fd_.get(), "self", self, sizeof self - 1) : -1;
  if (n > 0) {
    self[n] = '\0';
    own_id_space_ = std::to_string(::getpid()) == self;
  }
}

ProcTable::~ProcTable() {
  for (Slot& s : slots_) close_slot(s);
}

void ProcTable::close() {
  std::lock_guard lock(mutex_);
  for (Slot& s : slots_) close_slot(s);
  uptime_fd_.reset();
  loadavg_fd_.reset();
  stat_file_.reset();
  most_kept_ = 0;
}

size_t ProcTable::open_descriptors() const {
  std::lock_guard lock(mutex_);
  return held_;
}

size_t ProcTable::opens() const {
  std::lock_guard lock(mutex_);
  return opens_;
}

int ProcTable::open_file(uint32_t pid, const char* file) {
  ++opens_;
  return ::openat(root_fd_.get(), ProcPath(pid, file).text, O_RDONLY | O_CLOEXEC);
}

bool ProcTable::keep(Pass& pass) { return held_ < pass.budget; }

void ProcTable::close_slot(Slot& s) {
  held_ -= (s.stat_fd ? 1u : 0u) + (s.io_fd ? 1u : 0u);
  s.stat_fd.reset();
  s.io_fd.reset();
  s.known = false;
  s.refused = 0;
}

// The owner of the process's folder: the kernel gives it afresh on every
// look-up, and it changes when the process changes who it runs as.
uint32_t ProcTable::owner(uint32_t pid) const {
  char name[16];
  std::snprintf(name, sizeof name, "%u", pid);
  struct stat st {};
  if (::fstatat(root_fd_.get(), name, &st, 0) != 0) return kUnknownOwner;
  return static_cast<uint32_t>(st.st_uid);
}

// How many descriptors the slots may hold when they want `wanted`: the soft
// open-file limit is raised towards the hard one as needed, and what the
// limit leaves falls back to opening each file for one read.
size_t ProcTable::descriptor_budget(size_t wanted) {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
  const rlim_t needed = static_cast<rlim_t>(wanted + kReserve);
  if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < needed && lim.rlim_cur < lim.rlim_max) {
    // A quarter more than needed, so a growing table does not raise it every pass.
    rlim_t raised = std::min((needed + needed / 4 + 1023) / 1024 * 1024, kMostRaised);
    raised = std::max(std::min(raised, lim.rlim_max), lim.rlim_cur);
    const rlimit next{raised, lim.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &next) == 0) lim.rlim_cur = raised;
  }
  if (lim.rlim_cur == RLIM_INFINITY) return wanted;
  return lim.rlim_cur > kReserve ? static_cast<size_t>(lim.rlim_cur) - kReserve : 0;
}

std::vector<uint32_t> ProcTable::list_pids() {
  std::vector<uint32_t> pids;
  if (!root_fd_ || ::lseek(root_fd_.get(), 0, SEEK_SET) != 0) return pids;
  alignas(8) char buf[32768];
  for (;;) {
    const ssize_t n = ::getdents64(root_fd_.get(), buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* d = reinterpret_cast<const dirent64*>(buf + at);
      at += d->d_reclen;
      if (const auto pid = parse_whole<uint32_t>(d->d_name)) pids.push_back(*pid);
    }
  }
  std::sort(pids.begin(), pids.end());
  return pids;
}

void ProcTable::note_fork_count(uint64_t count) {
  std::lock_guard lock(mutex_);
  noted_forks_ = count;
}

// The count of processes and threads started since boot: the one noted since
// the last pass, else from the folder's stat file, kept open while
// descriptors may be kept (a read costs tens of microseconds, much of a pass).
std::optional<uint64_t> ProcTable::read_fork_count() {
  if (const std::optional<uint64_t> noted = std::exchange(noted_forks_, std::nullopt)) {
    return noted;
  }
  std::optional<std::string> text;
  if (most_kept_ == 0) {
    stat_file_.reset();
    text = read_small_file("stat", root_fd_.get());
  } else {
    if (!stat_file_) stat_file_.emplace(root_ + "/stat");
    text = stat_file_->read();
  }
  return text ? parse_fork_count(*text) : std::nullopt;
}

// Which ids can be new since the last pass: the last field of loadavg is the
// last id given to a process or thread, and ids are given out upwards, so
// only those after the previous last one. Every start takes an id, so when
// more processes and threads started than the last id moved, the counter went
// round past its top (or ids were given out in other pid namespaces), and a
// new process may have any id. Unknown then, and when the folder numbers ids
// otherwise, the count of starts cannot be read, more ids were given out than
// are worth looking up one by one, or the folder went unlisted for
// kMostUnlisted passes. Processes that ended since fail to read, so with the
// new ones added the listed ones are all there are.
ProcTable::NewIds ProcTable::new_ids(char* buf, size_t size) {
  NewIds ids;
  if (!own_id_space_) return ids;
  if (!loadavg_fd_) loadavg_fd_.reset(::openat(root_fd_.get(), "loadavg", O_RDONLY | O_CLOEXEC));
  if (!loadavg_fd_) return ids;
  const ssize_t n = read_at_start(loadavg_fd_.get(), buf, size);
  if (most_kept_ == 0) loadavg_fd_.reset();
  std::string_view text(buf, n > 0 ? static_cast<size_t>(n) : 0);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  const size_t blank = text.rfind(' ');
  std::string_view digits = blank == std::string_view::npos ? "" : text.substr(blank + 1);
  const std::optional<uint64_t> id = next_number(digits);
  const std::optional<uint32_t> before = last_id_;
  const std::optional<uint64_t> forks_before = forks_;
  last_id_.reset();
  forks_ = read_fork_count();
  if (!id || !digits.empty() || *id > UINT32_MAX) return ids;
  last_id_ = static_cast<uint32_t>(*id);
  if (!before || !forks_before || !forks_ || unlisted_passes_ >= kMostUnlisted) return ids;
  if (*last_id_ < *before || *forks_ < *forks_before) return ids;
  const uint32_t moved = *last_id_ - *before;
  if (*forks_ - *forks_before > moved || moved > kMostLookedUp) return ids;
  if (moved == 0) return {true, 1, 0};  // none; before + 1 may wrap
  return {true, *before + 1, *last_id_};
}

// Gives the new ids that name processes a slot each. Looked up by its id, a
// thread has a folder too (the listing leaves it out): it stays out here.
void ProcTable::add_new_processes(NewIds ids, Pass& pass) {
  for (uint64_t id = ids.first; id <= ids.last; ++id) {
    const auto pid = static_cast<uint32_t>(id);
    auto at = std::lower_bound(slots_.begin(), slots_.end(), pid,
                               [](const Slot& s, uint32_t p) { return s.pid < p; });
    if (at != slots_.end() && at->pid == pid) continue;
    posix::UniqueFd fd(open_file(pid, "stat"));
    if (!fd) continue;  // ended already, or never a process
    const ssize_t n = read_at_start(fd.get(), pass.buf, sizeof pass.buf);
    if (n <= 0 || stat_is_thread(std::string_view(pass.buf, static_cast<size_t>(n)))) continue;
    slots_.emplace(at)->pid = pid;
  }
}

bool ProcTable::read_stat(Slot& s, Pass& pass, ProcessEntry& e) {
  ssize_t n = -1;
  if (s.stat_fd) {
    n = read_at_start(s.stat_fd.get(), pass.buf, sizeof pass.buf);
    // The process ended; its id may already be another's.
    if (n <= 0) close_slot(s);
  }
  if (!s.stat_fd) {
    posix::UniqueFd fd(open_file(s.pid, "stat"));
    if (!fd) return false;
    n = read_at_start(fd.get(), pass.buf, sizeof pass.buf);
    if (n > 0 && keep(pass)) {
      s.stat_fd = std::move(fd);
      ++held_;
    }
  }
  if (n <= 0) return false;
  std::string_view text(pass.buf, static_cast<size_t>(n));
  std::optional<std::string> whole;
  if (static_cast<size_t>(n) == sizeof pass.buf) {
    whole = read_small_file(ProcPath(s.pid, "stat").text, root_fd_.get());
    if (!whole) return false;
    text = *whole;
  }
  const auto stat = parse_stat_figures(text);
  if (!stat) return false;
  if (!s.known || s.start != stat->start_ticks) {
    // Another process under this id: nothing learnt of the old one holds.
    held_ -= s.io_fd ? 1u : 0u;
    s.io_fd.reset();
    s.refused = 0;
    s.io_known = false;
    s.known = true;
    s.start = stat->start_ticks;
  }
  if (stat->name != s.raw_name) {
    s.raw_name = stat->name;
    s.name = lossy_utf8(stat->name);
  }
  constexpr uint64_t kKernelThreadFlag = 0x00200000;  // PF_KTHREAD
  e.pid = s.pid;
  e.name = s.name;
  e.parent = stat->parent;
  e.cpu_time_ns = (stat->user_ticks + stat->system_ticks) * (1'000'000'000 / clock_ticks_per_sec());
  e.kernel_thread = (stat->flags & kKernelThreadFlag) != 0;
  e.memory = stat->resident_pages * page_size();
  e.start_time = stat->start_ticks;
  const double run = pass.uptime - static_cast<double>(stat->start_ticks) /
                                       static_cast<double>(clock_ticks_per_sec());
  e.run_secs = run > 0 ? static_cast<uint64_t>(run) : 0;
  return true;
}

void ProcTable::read_io(Slot& s, Pass& pass, ProcessEntry& e) {
  auto take = [&](ssize_t n) {
    const IoBytes io = parse_io_bytes(std::string_view(pass.buf, static_cast<size_t>(n)));
    e.read_bytes = io.read;
    e.write_bytes = io.write;
  };
  auto refuse = [&] {
    if (!s.refused) s.refused_owner = owner(s.pid);
    s.refused |= kRefusedIo;
  };
  if (s.io_fd) {
    const ssize_t n = read_at_start(s.io_fd.get(), pass.buf, sizeof pass.buf);
    if (n > 0) return take(n);
    // Readable when opened, refused now: the process changed who it runs as.
    --held_;
    s.io_fd.reset();
    return refuse();
  }
  if (s.refused & kRefusedIo) return;
  posix::UniqueFd fd(open_file(s.pid, "io"));
  if (!fd) return refuse();
  const ssize_t n = read_at_start(fd.get(), pass.buf, sizeof pass.buf);
  if (n > 0) take(n);
  if (n > 0 && keep(pass)) {
    s.io_fd = std::move(fd);
    ++held_;
    return;
  }
  if (n < 0) refuse();
}

// A process's I/O is counted while it runs (the kernel counts a transfer
// against the process that asks for it, inside its own system call or page
// fault), so one that used no processor time since the last pass and whose
// counters stood still at the last read is read again only now and then; in
// between its last counters stand, and a quiet process's first transfers are
// counted at most kQuietIoPasses passes late (a process that moves data with
// next to no processor time, such as a copy that bypasses the cache, is read
// every pass once its counters are seen moving).
bool ProcTable::read_slot(Slot& s, Pass& pass, ProcessEntry& e) {
  if (!read_stat(s, pass, e)) return false;
  // Kernel threads do no I/O of their own that the table would show.
  if (e.kernel_thread) return true;
  const bool due =
      !s.io_known || s.io_moved || e.cpu_time_ns != s.io_cpu_ns || ++s.io_skipped >= kQuietIoPasses;
  if (!due) {
    e.read_bytes = s.read_bytes;
    e.write_bytes = s.write_bytes;
    e.io_read = false;
    return true;
  }
  // What it refused before is asked again only once it runs as someone else.
  if (s.refused && owner(s.pid) != s.refused_owner) s.refused = 0;
  read_io(s, pass, e);
  s.io_moved = s.io_known && (e.read_bytes != s.read_bytes || e.write_bytes != s.write_bytes);
  s.io_known = true;
  s.io_skipped = 0;
  s.io_cpu_ns = e.cpu_time_ns;
  s.read_bytes = e.read_bytes;
  s.write_bytes = e.write_bytes;
  return true;
}

std::vector<ProcessEntry> ProcTable::list() {
  std::lock_guard lock(mutex_);
  if (!root_fd_) return {};
  Pass pass;
  const NewIds fresh = new_ids(pass.buf, sizeof pass.buf);
  if (fresh.known) {
    ++unlisted_passes_;
    add_new_processes(fresh, pass);
  } else {
    unlisted_passes_ = 0;
    const std::vector<uint32_t> pids = list_pids();
    // Slots of processes that are gone close; new ids get empty slots.
    std::vector<Slot> next;
    next.reserve(pids.size());
    auto old = slots_.begin();
    for (uint32_t pid : pids) {
      while (old != slots_.end() && old->pid < pid) close_slot(*old++);
      if (old != slots_.end() && old->pid == pid) {
        next.push_back(std::move(*old++));
      } else {
        next.emplace_back().pid = pid;
      }
    }
    for (; old != slots_.end(); ++old) close_slot(*old);
    slots_ = std::move(next);
  }

  if (!uptime_fd_) uptime_fd_.reset(::openat(root_fd_.get(), "uptime", O_RDONLY | O_CLOEXEC));
  if (uptime_fd_) {
    const ssize_t n = read_at_start(uptime_fd_.get(), pass.buf, sizeof pass.buf - 1);
    pass.buf[n > 0 ? n : 0] = '\0';
    pass.uptime = std::strtod(pass.buf, nullptr);
    if (most_kept_ == 0) uptime_fd_.reset();
  }
  pass.budget = std::min(most_kept_, descriptor_budget(2 * slots_.size()));

  std::vector<ProcessEntry> out(slots_.size());
  size_t found = 0;
  for (Slot& s : slots_) {
    if (read_slot(s, pass, out[found])) {
      ++found;
    } else {
      close_slot(s);
      s.pid = 0;  // ended while listed
    }
  }
  out.resize(found);
  std::erase_if(slots_, [](const Slot& s) { return s.pid == 0; });
  return out;
}

ProcessDetails ProcTable::details(uint32_t pid, DetailRequest what) {
  std::lock_guard lock(mutex_);
  auto it = std::lower_bound(slots_.begin(), slots_.end(), pid,
                             [](const Slot& s, uint32_t p) { return s.pid < p; });
  Slot* s = it != slots_.end() && it->pid == pid && it->known ? &*it : nullptr;
  const uint8_t skip = s ? s->refused : 0;
  const DetailRequest ask{what.exe && !(skip & kRefusedExe), what.cmd && !(skip & kRefusedCmd),
                          what.cwd && !(skip & kRefusedCwd)};
  ProcessDetails d;
  if (ask.exe) {
    if (auto exe = read_link(ProcPath(pid, "exe").text, root_fd_.get())) {
      d.exe = lossy_utf8(without_deleted_mark(std::move(*exe)));
    }
  }
  if (ask.cmd) d.cmd = read_command_line(root_fd_.get(), ProcPath(pid, "cmdline").text);
  if (ask.cwd) {
    if (auto cwd = read_link(ProcPath(pid, "cwd").text, root_fd_.get())) {
      d.cwd = lossy_utf8(without_deleted_mark(std::move(*cwd)));
    }
  }
  if (!s) return d;
  const uint8_t empty = static_cast<uint8_t>((ask.exe && d.exe.empty() ? kRefusedExe : 0) |
                                             (ask.cmd && d.cmd.empty() ? kRefusedCmd : 0) |
                                             (ask.cwd && d.cwd.empty() ? kRefusedCwd : 0));
  if (empty) {
    if (!s->refused) s->refused_owner = owner(pid);
    s->refused |= empty;
  }
  return d;
}

}  // namespace trovik::platform::linux_files
