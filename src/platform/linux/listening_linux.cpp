// Listening sockets from the kernel's TCP tables, each owner found by the
// socket links in its /proc/<pid>/fd folder.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <unordered_map>

#include "base/text.h"
#include "platform/linux/fd.h"
#include "platform/linux/net_tcp.h"
#include "platform/linux/proc_files.h"
#include "platform/listening.h"

namespace trovik::platform {
namespace {

using linux_files::TcpListener;

bool is_number(const char* name) {
  if (*name == '\0') return false;
  for (const char* c = name; *c; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  return true;
}

// The names in a folder opened relative to `dir_fd`; empty when it cannot be
// opened (another user's process, or one that has ended).
template <class Visit>
void each_entry(int dir_fd, const char* path, Visit visit) {
  posix::UniqueFd fd(::openat(dir_fd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  posix::UniqueDir dir(fd ? ::fdopendir(fd.get()) : nullptr);
  if (!dir) return;
  fd.release();  // the listing owns it now
  while (dirent* d = ::readdir(dir.get())) {
    if (is_number(d->d_name)) visit(::dirfd(dir.get()), d->d_name);
  }
}

// Gives each listener the first process found holding its socket.
void find_owners(std::unordered_map<uint64_t, ListeningSocket*>& by_inode) {
  posix::UniqueFd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!proc) return;
  const int proc_fd = proc.get();
  size_t left = by_inode.size();
  each_entry(proc_fd, ".", [&](int, const char* pid_name) {
    if (left == 0) return;
    const uint32_t pid = parse_whole<uint32_t>(pid_name).value_or(0);
    const std::string fd_dir = std::string(pid_name) + "/fd";
    each_entry(proc_fd, fd_dir.c_str(), [&](int fds, const char* fd_name) {
      auto link = linux_files::read_link(fd_name, fds);
      auto inode = link ? linux_files::socket_inode(*link) : std::nullopt;
      if (!inode) return;
      auto it = by_inode.find(*inode);
      if (it == by_inode.end() || it->second->pid != 0) return;
      it->second->pid = pid;
      --left;
    });
  });
}

}  // namespace

std::optional<std::vector<ListeningSocket>> listening_sockets() {
  std::vector<TcpListener> listeners;
  // The kernel lists listening sockets ahead of connections, so a table cut
  // at the reader's size limit still holds them all.
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    auto text = linux_files::read_small_file(table);
    if (!text) continue;
    auto rows = linux_files::parse_tcp_listeners(*text);
    listeners.insert(listeners.end(), rows.begin(), rows.end());
  }
  std::vector<ListeningSocket> out;
  out.reserve(listeners.size());
  for (TcpListener& l : listeners) out.push_back({std::move(l.address), l.port, 0});
  std::unordered_map<uint64_t, ListeningSocket*> by_inode;
  for (size_t i = 0; i < out.size(); ++i) {
    if (listeners[i].inode != 0) by_inode.emplace(listeners[i].inode, &out[i]);
  }
  find_owners(by_inode);
  return out;
}

}  // namespace trovik::platform
