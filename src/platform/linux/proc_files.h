// Small readers of /proc and /sys files for the Linux side of the platform.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/fd.h"

namespace trovik::platform::linux_files {

// The whole content of a small file (at most 1 MiB); nothing when it cannot
// be read. `dir_fd` may name an open folder that `path` is relative to.
std::optional<std::string> read_small_file(const char* path, int dir_fd = -100);

// The content of a file the kernel makes in one piece (such as
// /proc/<pid>/stat): one read when it fits the buffer, saving the read that
// would only find the end.
std::optional<std::string> read_proc_record(const char* path, int dir_fd = -100);

// A system-wide file the kernel makes afresh on every read (/proc/stat,
// /proc/meminfo), read pass after pass: opened once and read again from its
// start, which saves the path look-up, the open and the close of each pass.
// One read takes the whole text while it fits the buffer, which grows with
// the text. Safe to share between threads.
class KeptFile {
 public:
  explicit KeptFile(std::string path) : path_(std::move(path)) {}
  // The whole content; nothing when the file cannot be opened or read.
  std::optional<std::string> read();

 private:
  const std::string path_;
  std::mutex mutex_;
  posix::UniqueFd fd_;
  size_t size_ = 4096;  // the buffer a read starts with
};

// The link's target; nothing when it cannot be read.
std::optional<std::string> read_link(const char* path, int dir_fd = -100);

// Parses an unsigned number (decimal, or hexadecimal with base 16) at the
// start of `text`, skipping leading blanks; advances `text` past it. Nothing
// when there are no digits or the number does not fit.
std::optional<uint64_t> next_number(std::string_view& text, int base = 10);

// The value of a "Key: value" line (as in /proc/meminfo): the number after
// the key, or nothing.
std::optional<uint64_t> keyed_number(std::string_view text, std::string_view key, int base = 10);

}  // namespace trovik::platform::linux_files
