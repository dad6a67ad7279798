#include "shell/linux/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/log.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/paths.h"

namespace trovik::shell::instance {

namespace fs = std::filesystem;

Result<void> make_private_folder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return err(platform::os_error_text(errno));
  }
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return err(platform::os_error_text(errno));
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) return err(platform::os_error_text(errno));
  if (st.st_uid != ::geteuid()) return err("the folder belongs to another user");
  if ((st.st_mode & 077) != 0 && ::fchmod(dir.get(), 0700) != 0) {
    return err(platform::os_error_text(errno));
  }
  return {};
}

namespace {

// $XDG_RUNTIME_DIR when it is set to a folder of the user's own that no one
// else can write into.
std::optional<fs::path> xdg_runtime_dir() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (!dir || *dir != '/') return std::nullopt;
  struct stat st {};
  if (::lstat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 022) != 0) {
    return std::nullopt;
  }
  return fs::path(dir);
}

// "trovik-<uid>" in the temporary folder: the same name for every start of
// this user, so that a later start finds the first one's lock and socket.
fs::path temporary_runtime_path() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  return base / ("trovik-" + std::to_string(::geteuid()));
}

struct RuntimeFolder {
  std::mutex mutex;
  std::optional<fs::path> made;
  bool temporary = false;  // made in the temporary folder: removed at exit
};

RuntimeFolder& the_runtime_folder() {
  static auto* folder = new RuntimeFolder();  // never destroyed: used at exit
  return *folder;
}

}  // namespace

std::optional<fs::path> runtime_folder() {
  RuntimeFolder& rt = the_runtime_folder();
  std::lock_guard lock(rt.mutex);
  if (rt.made) return rt.made;
  // A folder someone else made there, a link, one others may write into, or
  // a file in its place is refused, and said once with the reason: without one the run goes on
  // alone, a second full instance that finds no first one to hand over to.
  auto usable = [](const fs::path& dir) {
    platform::PrivateFolder state = platform::private_subfolder(dir);
    core::report_refused_folder(dir, state);
    return state == platform::PrivateFolder::ready;
  };
  if (auto xdg = xdg_runtime_dir()) {
    fs::path dir = *xdg / "trovik";
    if (usable(dir)) rt.made = dir;
  }
  if (!rt.made) {
    fs::path dir = temporary_runtime_path();
    if (usable(dir)) {
      rt.made = dir;
      rt.temporary = true;
    }
  }
  return rt.made;
}

void remove_temporary_runtime_folder(const fs::path& claimed) {
  RuntimeFolder& rt = the_runtime_folder();
  std::lock_guard lock(rt.mutex);
  if (!rt.made || !rt.temporary || *rt.made != claimed) return;
  Fd dir(::open(rt.made->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir) {
    for (const char* name : kRuntimeFiles) ::unlinkat(dir.get(), name, 0);
  }
  // Anything else in it keeps it: it is not all this run's.
  ::rmdir(rt.made->c_str());
  rt.made.reset();
  rt.temporary = false;
}

std::optional<fs::path> instance_folder() {
  fs::path dir = core::data_dir() / "instance";
  if (core::ready_data_subfolder(dir)) return dir;
  return runtime_folder();
}

namespace {

// A socket address for the path. Paths too long for sun_path go through the
// folder's descriptor, which `holder` keeps open while the address is used.
bool socket_address(const fs::path& path, sockaddr_un& addr, Fd& holder) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::string text = path.native();
  if (text.size() >= sizeof addr.sun_path) {
    holder = Fd(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!holder) return false;
    text = "/proc/self/fd/" + std::to_string(holder.get()) + "/" + path.filename().native();
    if (text.size() >= sizeof addr.sun_path) return false;
  }
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return true;
}

bool peer_is_me(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

int remaining_ms(uint64_t deadline) {
  uint64_t now = platform::monotonic_millis();
  return now >= deadline ? 0 : static_cast<int>(deadline - now);
}

// Waits for the events until the deadline; false on time-out or error.
bool wait_for(int fd, short events, uint64_t deadline) {
  pollfd p{fd, events, 0};
  while (true) {
    int n = ::poll(&p, 1, remaining_ms(deadline));
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

}  // namespace

Fd listen_at(const fs::path& socket_path) {
  sockaddr_un addr;
  Fd holder;
  if (!socket_address(socket_path, addr, holder)) return {};
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return {};
  ::unlink(addr.sun_path);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
  if (::listen(fd.get(), 8) != 0) return {};
  return fd;
}

Fd accept_peer(int listener) {
  while (true) {
    Fd conn(::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!conn) {
      if (errno == EINTR) continue;
      return {};
    }
    if (peer_is_me(conn.get())) return conn;
    // Another user's connection: dropped, and the next one looked at.
  }
}

Reader::State Reader::read_from(int fd) {
  char buf[4096];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? State::more : State::failed;
    }
    if (n == 0) return State::failed;
    std::string_view chunk(buf, static_cast<size_t>(n));
    size_t nul = chunk.find('\0');
    text_.append(chunk.substr(0, nul));
    if (text_.size() > kMaxHandoverBytes) return State::failed;
    if (nul != std::string_view::npos) return State::done;
  }
}

void acknowledge(int fd) {
  ssize_t ignored = ::send(fd, "1", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  (void)ignored;
}

Sent send_handover(const fs::path& socket_path, std::string_view message, int wait_ms) {
  sockaddr_un addr;
  Fd holder;
  if (!socket_address(socket_path, addr, holder)) return Sent::no_instance;
  // Non-blocking from the start: an instance whose queue of connections is
  // full must not hold this start up for good.
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return Sent::no_instance;
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // A full queue: someone listens in this private folder but takes no more now.
    return errno == EAGAIN ? Sent::unanswered : Sent::no_instance;
  }
  if (!peer_is_me(fd.get())) return Sent::no_instance;
  uint64_t deadline = platform::monotonic_millis() + static_cast<uint64_t>(wait_ms);
  while (!message.empty() && wait_for(fd.get(), POLLOUT, deadline)) {
    ssize_t n = ::send(fd.get(), message.data(), message.size(), MSG_NOSIGNAL);
    if (n < 0 && errno != EAGAIN && errno != EINTR) break;
    if (n > 0) message.remove_prefix(static_cast<size_t>(n));
  }
  char answer = 0;
  if (message.empty() && wait_for(fd.get(), POLLIN, deadline) &&
      ::read(fd.get(), &answer, 1) == 1 && answer == '1') {
    return Sent::answered;
  }
  return Sent::unanswered;
}

Claim claim(const fs::path& folder, std::string_view message) {
  Claim c;
  if (!make_private_folder(folder)) return c;  // no private folder: run on its own
  fs::path socket_path = folder / "socket";
  c.lock = Fd(::open((folder / "lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (c.lock && ::flock(c.lock.get(), LOCK_EX | LOCK_NB) == 0) {
    c.role = Role::first;
    c.listener = listen_at(socket_path);
    return c;
  }
  c.lock = Fd();
  // An instance that is there but drops this hand-over (its places taken by
  // connections that say nothing, which it drops within a second) is asked
  // again for a few seconds.
  uint64_t until = platform::monotonic_millis() + static_cast<uint64_t>(kHandoverRetryMs);
  while (true) {
    Sent sent = send_handover(socket_path, message, kHandoverWaitMs);
    if (sent == Sent::no_instance) return c;
    if (sent == Sent::answered || platform::monotonic_millis() >= until) {
      c.role = Role::handed_over;
      c.answered = sent == Sent::answered;
      return c;
    }
    ::poll(nullptr, 0, kHandoverPauseMs);
  }
}

}  // namespace trovik::shell::instance
