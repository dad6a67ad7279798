/*
 * Reads small kernel files whole and picks numbers out of their text. The one-shot readers open
 * and close a descriptor for each call, while KeptFile holds one open under its mutex.
 * keyed_number finds a line and leaves the number to next_number.
 */
#include "platform/linux/proc_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/hex.h"
#include "base/lines.h"
#include "base/text.h"
#include "platform/linux/fd.h"

namespace trovik::platform::linux_files {

std::optional<std::string> read_small_file(const char* path, int dir_fd) {
  posix::UniqueFd fd(::openat(dir_fd, path, O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string out;
  char buf[4096];
  bool ok = true;
  // A file beyond the limit comes back cut off, not refused, whereas KeptFile::read gives nothing
  // for one.
  while (out.size() < (1u << 20)) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // An error part of the way through discards what was read, so callers do not take a fragment
      // for the whole.
      ok = false;
      break;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  if (!ok) return std::nullopt;
  return out;
}

std::optional<std::string> read_proc_record(const char* path, int dir_fd) {
  posix::UniqueFd fd(::openat(dir_fd, path, O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  char buf[4096];
  ssize_t n;
  do {
    n = ::read(fd.get(), buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  fd.reset();
  if (n < 0) return std::nullopt;
  // A full buffer may hide more text, so the file is opened and read again from the start.
  if (static_cast<size_t>(n) == sizeof buf) return read_small_file(path, dir_fd);
  return std::string(buf, static_cast<size_t>(n));
}

std::optional<std::string> KeptFile::read() {
  std::lock_guard lock(mutex_);
  // A descriptor that stopped reading is opened afresh, once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!fd_) fd_.reset(::openat(AT_FDCWD, path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd_) return std::nullopt;
    std::string out;
    for (;;) {
      out.resize(size_);
      ssize_t n;
      do {
        // Reading at offset 0 makes the kernel produce the text anew and leaves the descriptor's
        // own position alone.
        n = ::pread(fd_.get(), out.data(), out.size(), 0);
      } while (n < 0 && errno == EINTR);
      if (n < 0) break;
      // A read short of the buffer has the whole text; a full one may not.
      if (static_cast<size_t>(n) < out.size()) {
        out.resize(static_cast<size_t>(n));
        return out;
      }
      if (size_ >= (1u << 20)) return std::nullopt;
      // The larger size is kept for later calls. A text of 10000 bytes fills 4096 and 8192, fits
      // in 16384, and the next call starts there.
      size_ *= 2;
    }
    fd_.reset();
  }
  return std::nullopt;
}

std::optional<std::string> read_link(const char* path, int dir_fd) {
  char buf[4096];
  ssize_t n = ::readlinkat(dir_fd, path, buf, sizeof buf);
  // A target that fills the buffer may have been cut, so it counts as unreadable.
  if (n < 0 || static_cast<size_t>(n) >= sizeof buf) return std::nullopt;
  return std::string(buf, static_cast<size_t>(n));
}

std::optional<uint64_t> next_number(std::string_view& text, int base) {
  // Text of nothing but blanks has no first character to find; the bound turns that into an empty
  // run of digits.
  const size_t start = std::min(text.find_first_not_of(" \t"), text.size());
  size_t end = start;
  while (end < text.size() && hex_digit(text[end]) >= 0 && hex_digit(text[end]) < base) ++end;
  const auto v = parse_whole<uint64_t>(text.substr(start, end - start), base);
  // On failure `text` keeps its blanks and digits, so the caller can still look at them.
  if (v) text.remove_prefix(end);
  return v;
}

std::optional<uint64_t> keyed_number(std::string_view text, std::string_view key, int base) {
  for (std::string_view line, rest = text; next_line(rest, line);) {
    // The colon must follow at once, so "MemFree" does not match a longer key. The first matching
    // line decides, even if no number follows.
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':') {
      line.remove_prefix(key.size() + 1);
      return next_number(line, base);
    }
  }
  return std::nullopt;
}

}  // namespace trovik::platform::linux_files
