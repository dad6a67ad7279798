#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/linux/fd.h"
#include "platform/linux/file_at.h"

namespace trovik::platform {

namespace {

// Writes every byte to the open file, flushes it to the disk and closes it.
int write_and_close(posix::UniqueFd fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  int code = ::fsync(fd.get()) == 0 ? 0 : errno;
  if (!fd.close() && code == 0) code = errno;
  return code;
}

}  // namespace

Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  posix::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return os_result(errno);
  return os_result(write_and_close(std::move(fd), bytes));
}

Result<void> write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  posix::UniqueFd fd(::open(path.c_str(), kFlags, 0600));
  // unlink removes a link itself, never its target.
  if (!fd && errno == EEXIST && ::unlink(path.c_str()) == 0) {
    fd.reset(::open(path.c_str(), kFlags, 0600));
  }
  if (!fd) return os_result(errno);
  return os_result(write_and_close(std::move(fd), bytes));
}

struct HeldFile::Owner {
  posix::UniqueFd fd;
};

// Written through one descriptor, then held through a second one opened
// read-only: a file open for writing cannot be started (ETXTBSY). The second
// open goes by name, so it must find the very file the first one wrote.
Result<HeldFile> HeldFile::create(const std::filesystem::path& path, std::string_view bytes) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  posix::UniqueFd fd(::open(path.c_str(), kFlags, 0700));
  if (!fd && errno == EEXIST && ::unlink(path.c_str()) == 0) {
    fd.reset(::open(path.c_str(), kFlags, 0700));
  }
  if (!fd) return err(os_error_text(errno));
  struct stat written {};
  if (::fstat(fd.get(), &written) != 0 || ::fchmod(fd.get(), 0700) != 0) {
    return err(os_error_text(errno));
  }
  if (int code = write_and_close(std::move(fd), bytes)) return err(os_error_text(code));
  posix::UniqueFd held(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!held) return err(os_error_text(errno));
  struct stat found {};
  if (::fstat(held.get(), &found) != 0) return err(os_error_text(errno));
  if (found.st_dev != written.st_dev || found.st_ino != written.st_ino) {
    return err("the file was replaced after it was written");
  }
  return HeldFile(std::make_unique<Owner>(std::move(held)));
}

HeldFile::HeldFile(std::unique_ptr<Owner> owner) : owner_(std::move(owner)) {}
HeldFile::HeldFile(HeldFile&& other) noexcept = default;
HeldFile& HeldFile::operator=(HeldFile&& other) noexcept = default;
HeldFile::~HeldFile() = default;

intptr_t HeldFile::handle() const { return owner_->fd.get(); }

Result<std::string> HeldFile::read_all() const {
  std::string out;
  char buf[65536];
  for (off_t at = 0;;) {
    ssize_t n = ::pread(owner_->fd.get(), buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(os_error_text(errno));
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
    at += n;
  }
}

Result<void> create_new_file(const std::filesystem::path& path, std::string_view bytes) {
  posix::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) return os_result(errno);
  int code = 0;
  while (!bytes.empty() && code == 0) {
    ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      code = n < 0 ? errno : EIO;
    } else {
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }
  if (!fd.close() && code == 0) code = errno;
  if (code != 0) ::unlink(path.c_str());
  return os_result(code);
}

OwnFile read_own_file(const std::filesystem::path& path) {
  auto refused = [](std::string why) { return OwnFile{OwnFileState::refused, {}, std::move(why)}; };
  auto unreadable = [&](int code) {
    return refused("it could not be read: " + os_error_text(code));
  };
  posix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd && errno == ENOENT) return {OwnFileState::missing, {}};
  if (!fd) return errno == ELOOP ? refused("it is a link") : unreadable(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return unreadable(errno);
  if (!S_ISREG(st.st_mode)) return refused("it is not a file");
  if (st.st_uid != ::geteuid()) return refused("it belongs to another user");
  OwnFile out{OwnFileState::read, {}};
  out.text.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unreadable(errno);
    if (n == 0) return out;
    out.text.append(buf, static_cast<size_t>(n));
  }
}

namespace {

posix::UniqueFd open_folder(const std::filesystem::path& dir) {
  return posix::UniqueFd(
      ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

std::chrono::nanoseconds since(const timespec& then) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return std::chrono::seconds(now.tv_sec - then.tv_sec) +
         std::chrono::nanoseconds(now.tv_nsec - then.tv_nsec);
}

}  // namespace

namespace {

// Removes the stale temporaries of the prefix; false when an entry of the
// prefix stays (a temporary still being written, or a file of that name).
bool sweep_temporaries(int dir, std::string_view prefix) {
  posix::UniqueFd listed(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listed) return false;
  posix::UniqueDir listing(::fdopendir(listed.get()));
  if (!listing) return false;
  listed.release();  // the listing owns it now
  bool none_left = true;
  while (const dirent* entry = ::readdir(listing.get())) {
    std::string_view name = entry->d_name;
    if (!name.starts_with(prefix)) continue;
    struct stat st {};
    const bool known = ::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    // One that cannot be looked at is as old as can be.
    const auto unchanged_for = known ? since(st.st_mtim) : std::chrono::nanoseconds::max();
    // A link goes as a link.
    if (!stale_temporary(name, prefix, known && S_ISLNK(st.st_mode), unchanged_for) ||
        ::unlinkat(dir, entry->d_name, 0) != 0) {
      none_left = false;
    }
  }
  return none_left;
}

// The folder's stamp: its device, its inode and its status change time,
// which every entry made, removed or renamed in it moves (and which, unlike
// the modification time, no one can set back).
std::optional<FolderStamp> folder_stamp(int dir) {
  struct stat st {};
  if (::fstat(dir, &st) != 0) return std::nullopt;
  return FolderStamp{.volume = st.st_dev,
                     .id = st.st_ino,
                     .changed = int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec};
}

}  // namespace

std::atomic<BeforeReplaceHook> before_replace_hook{nullptr};

void set_before_replace_hook(BeforeReplaceHook hook) { before_replace_hook = hook; }

void remove_stale_temporaries_at(int dir, std::string_view prefix) {
  sweep_temporaries(dir, prefix);
}

void remove_stale_temporaries(const std::filesystem::path& dir, std::string_view prefix) {
  if (posix::UniqueFd held = open_folder(dir)) remove_stale_temporaries_at(held.get(), prefix);
}

// The temporary is made new in the held folder (O_EXCL, never through a
// link) and given its mode before anything is in it; the folder is flushed
// after the move, which is not on the disk until the folder is. The folder
// is listed for leftovers only when one can be there.
Result<void> write_file_atomically_at(int dir, std::string_view name, std::string_view bytes,
                                      unsigned mode) {
  const std::optional<FolderStamp> before = folder_stamp(dir);
  bool clean = true;
  if (!before || leftovers_possible(*before, name)) {
    clean = sweep_temporaries(dir, "." + std::string(name) + ".");
  }
  const std::string temp = temporary_name(name);
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  posix::UniqueFd fd(::openat(dir, temp.c_str(), kFlags, 0600));
  // A leftover of the very name: a killed writer had this process's id.
  if (!fd && errno == EEXIST && ::unlinkat(dir, temp.c_str(), 0) == 0) {
    fd.reset(::openat(dir, temp.c_str(), kFlags, 0600));
  }
  if (!fd) return os_result(errno);
  struct stat written {};
  int code = ::fstat(fd.get(), &written) == 0 ? 0 : errno;
  if (code == 0 && ::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) code = errno;
  if (code == 0) code = write_and_close(std::move(fd), bytes);
  fd.reset();
  if (const auto hook = before_replace_hook.load(); hook && code == 0) hook(dir, temp.c_str());
  // The move takes whatever the name stands for by then: another process of
  // the user may have put a link or a file of its own there since.
  bool swapped = false;
  if (code == 0) {
    struct stat now {};
    swapped = ::fstatat(dir, temp.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
              now.st_dev != written.st_dev || now.st_ino != written.st_ino;
  }
  const std::string target(name);
  if (code == 0 && !swapped && ::renameat(dir, temp.c_str(), dir, target.c_str()) != 0) {
    code = errno;
  }
  if (code != 0 || swapped) {
    ::unlinkat(dir, temp.c_str(), 0);
    if (swapped)
      return err("its temporary " + temp + " was replaced by another file before the move");
    return os_result(code);
  }
  ::fsync(dir);
  if (clean) {
    if (const std::optional<FolderStamp> after = folder_stamp(dir)) note_no_leftovers(*after, name);
  }
  return {};
}

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                   unsigned mode) {
  posix::UniqueFd held = open_folder(path.parent_path());
  if (!held) return os_result(errno);
  return write_file_atomically_at(held.get(), path.filename().native(), bytes, mode);
}

Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  return os_result(std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno);
}

Result<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return os_result(errno);
  // A file system without the flag: check, then rename (not atomic, but the
  // only writer of these names is this program).
  if (::access(to.c_str(), F_OK) == 0) return os_result(EEXIST);
  return os_result(std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno);
}

}  // namespace trovik::platform
