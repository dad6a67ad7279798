#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/linux/fd.h"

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
