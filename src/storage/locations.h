// The storage overview's places where space piles up: the user's folders,
// temporary files, caches, model stores, the page and hibernation files and
// the WSL disks, all measured at once and listed biggest first.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "storage/protect.h"

namespace trovik::storage {

struct StorageLocation {
  std::string label;
  std::string path;
  std::string category;  // "files", "cache", "dev" or "system"
  std::string tip;       // may be empty
  uint64_t size = 0;
  bool exists = false;
};

inline constexpr std::chrono::seconds kMeasureDeadline{8};

// The user's folder variables as this system has them: on Linux HOME and
// TMPDIR stand in for USERPROFILE and TEMP.
EnvLookup user_env();

// The home base folder (USERPROFILE), empty when unset.
std::string storage_home(const EnvLookup& env);

// The 24 fixed rows in table order, then one row per WSL distribution
// package in listing order; exists set, sizes 0. A row whose path is not a
// full one does not exist.
std::vector<StorageLocation> storage_rows(const EnvLookup& env);

// The WSL distribution's name from its package folder's name
// ("Publisher.Distribution_hash" gives "Distribution").
std::string wsl_distribution_name(std::string_view folder_name);

// Measures one row in place: a file by its listed length (0 for one kept
// only in the cloud), anything else by a walk of its totals that stops at
// the deadline.
void measure_path(StorageLocation& row,
                  std::chrono::steady_clock::duration deadline = kMeasureDeadline);

// Measures every existing row at once (a fan-out as wide as the rows), drops
// the rows that do not exist or measure 0 and sorts the rest by size,
// largest first, keeping table order between equal sizes. A row whose
// measuring throws fails the whole call.
std::vector<StorageLocation> measure_rows(
    std::vector<StorageLocation> rows,
    std::chrono::steady_clock::duration deadline = kMeasureDeadline);

// {"category", "exists", "label", "path", "size", "tip"}.
Json storage_location_to_value(const StorageLocation& row);

}  // namespace trovik::storage
