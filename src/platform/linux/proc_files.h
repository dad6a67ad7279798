// Small readers of /proc and /sys files for the Linux side of the platform.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace trovik::platform::linux_files {

// The whole content of a small file (at most 1 MiB); nothing when it cannot
// be read. `dir_fd` may name an open folder that `path` is relative to.
std::optional<std::string> read_small_file(const char* path, int dir_fd = -100);

// The content of a file the kernel makes in one piece (such as
// /proc/<pid>/stat): one read when it fits the buffer, saving the read that
// would only find the end.
std::optional<std::string> read_proc_record(const char* path, int dir_fd = -100);

// The link's target; nothing when it cannot be read.
std::optional<std::string> read_link(const char* path, int dir_fd = -100);

// Parses an unsigned decimal number at the start of `text`, skipping leading
// blanks; advances `text` past it. Nothing when there are no digits.
std::optional<uint64_t> next_number(std::string_view& text);

// The value of a "Key: value" line (as in /proc/meminfo): the number after
// the key, or nothing.
std::optional<uint64_t> keyed_number(std::string_view text, std::string_view key);

}  // namespace trovik::platform::linux_files
