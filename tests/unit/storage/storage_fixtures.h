// Trees of files for the storage tests: random ones with known totals, and
// the totals that find(1) counts for a folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "storage/protect.h"

namespace trovik::test {

inline std::string text(const std::filesystem::path& p) { return platform::path_to_utf8(p); }

// Now as a file time, as listings give them.
inline uint64_t now() { return platform::system_time_filetime(); }

// Environment variables for the code under test, from a table.
inline storage::EnvLookup vars(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

// A file written a month ago.
inline void old_file(const std::filesystem::path& p, const std::string& content = "old!") {
  write_file(p, content);
  std::filesystem::last_write_time(
      p, std::filesystem::file_time_type::clock::now() - std::chrono::hours(30 * 24));
}

struct TreeTotals {
  uint64_t bytes = 0;
  uint64_t files = 0;
};

// `folders` folders nested at random below `root` and `files` files of 0 to
// 2,000 bytes spread over them, from a fixed seed.
inline TreeTotals make_random_tree(const std::filesystem::path& root, unsigned seed, size_t files,
                                   size_t folders) {
  std::mt19937 rng(seed);
  std::vector<std::filesystem::path> dirs = {root};
  for (size_t i = 0; i < folders; ++i) {
    const auto& parent = dirs[rng() % dirs.size()];
    dirs.push_back(parent / ("dir" + std::to_string(i)));
    std::filesystem::create_directories(dirs.back());
  }
  TreeTotals totals;
  for (size_t i = 0; i < files; ++i) {
    size_t size = rng() % 2001;
    write_file(dirs[rng() % dirs.size()] / ("file" + std::to_string(i)), std::string(size, 'z'));
    totals.bytes += size;
    ++totals.files;
  }
  return totals;
}

#ifndef _WIN32
// What `find DIR -type f -printf '%s\n'` adds up.
inline uint64_t find_total_bytes(const std::filesystem::path& dir) {
  std::string cmd = "find '" + platform::path_to_utf8(dir) + "' -type f -printf '%s\\n'";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (!pipe) return UINT64_MAX;
  uint64_t total = 0;
  unsigned long long size = 0;
  while (std::fscanf(pipe, "%llu", &size) == 1) total += size;
  ::pclose(pipe);
  return total;
}
#endif

}  // namespace trovik::test
