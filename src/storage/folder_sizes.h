// Folder sizes: one walk (scan_tree) that adds up files, counts folders that
// cannot be listed and keeps the largest entries of the first levels, used by
// the folder map (scan_folder) and by the storage overview (totals only).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace trovik::storage {

struct FolderNode {
  std::string path;  // empty for a "smaller items" entry
  std::string name;
  bool is_dir = false;
  uint64_t size = 0;
  uint64_t files = 0;
  uint32_t denied = 0;               // folders at and below that could not be listed
  std::vector<FolderNode> children;  // largest first; only on the kept levels
};

// When a walk must stop, and whether it had to (shared by every thread of
// one walk).
struct Deadline {
  explicit Deadline(std::chrono::steady_clock::time_point when) : at(when) {}
  static Deadline in(std::chrono::steady_clock::duration d) {
    return Deadline(std::chrono::steady_clock::now() + d);
  }

  // Whether the walk must stop now; sets truncated once the time has come
  // or the caller is gone.
  bool stop() {
    if (truncated.load(std::memory_order_relaxed)) return true;
    const bool gone = caller_gone && caller_gone->load(std::memory_order_relaxed);
    if (!gone && std::chrono::steady_clock::now() <= at) return false;
    truncated.store(true, std::memory_order_relaxed);
    return true;
  }

  std::chrono::steady_clock::time_point at;
  std::atomic<bool> truncated{false};
  // Set once nobody waits for the walk's answer any more; null for never.
  const std::atomic<bool>* caller_gone = nullptr;
};

inline constexpr uint32_t kMaxScanDepth = 256;
inline constexpr uint32_t kMapKeepDepth = 2;
inline constexpr size_t kMapMostChildren = 40;
inline constexpr std::chrono::seconds kMapDeadline{90};
inline constexpr std::string_view kNothingThere =
    "There's no folder or file at that path. Check it and try again.";

// The refusal of a path that is not a full one, with an example of the
// system's own.
std::string not_a_full_path_text();

// The node of the folder at `path`, `depth` levels below the walk's root:
// its totals, and below `keep_depth` its `most` largest entries plus one
// "{n} smaller items" entry for the rest (when they hold any bytes). Links
// are never entered or counted; folders that cannot be listed count 1 in
// denied; folders deeper than 256 levels count as empty. The walk runs on
// the calling thread alone.
FolderNode scan_tree(std::string_view path, uint32_t depth, uint32_t keep_depth, size_t most,
                     Deadline& deadline);

// The same walk from the depth-0 folder at `path`, with the work shared
// between `threads` threads (the caller's and helpers from the pool for
// blocking work); the answer equals scan_tree's.
FolderNode scan_tree_parallel(std::string_view path, uint32_t keep_depth, size_t most,
                              Deadline& deadline, unsigned threads);

// The threads a folder map uses: the processors, at most 16.
unsigned scan_threads();

// The folder map of a full path: {"millis", "root", "truncated"}, or the
// refusal of a path that is not full. A path that is no folder answers one
// file entry.
// It stops early, truncated, once `caller_gone` is set.
Result<Json> scan_folder(const std::string& path, const std::atomic<bool>* caller_gone = nullptr);

// The path's last component, or the whole path when it has none ("C:\").
std::string node_name(std::string_view path);

// The size a file's listing gives: 0 for a file kept only in the cloud.
uint64_t listed_size(uint64_t size, uint32_t attributes);

// One node with its kept children: children, denied, files, is_dir, name,
// path, size.
Json folder_node_to_value(const FolderNode& node);

// Whether `c` separates path components on this system.
bool is_path_separator(char c);

// `name` inside the folder `folder`, with this system's separator.
std::string join_path(std::string_view folder, std::string_view name);

}  // namespace trovik::storage
