// Cleanup targets: named sets of folders whose old contents can go
// (temporary files, crash dumps, error reports, shader and browser caches,
// package caches, and four Windows folders that need administrator rights),
// found from the environment and filtered so that they point nowhere else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "platform/walk.h"
#include "storage/protect.h"

namespace trovik::storage {

// The section of the cleanup list a target belongs to; bin is the Recycle
// Bin's own row.
enum class CleanupGroup { everyday, browser, dev, admin, bin };

// The group's text in the answers: "everyday", "browser", "dev", "admin", "bin".
std::string_view to_text(CleanupGroup group);

struct CleanupTarget {
  std::string id;  // letters, digits and "_"
  std::string label;
  std::string detail;
  CleanupGroup group = CleanupGroup::everyday;
  std::vector<std::string> paths;  // existing folders
  uint64_t min_age_hours = 0;
  bool default_on = false;
  std::string app;      // a program that must not be running, lower case with extension; or empty
  uint64_t size = 0;    // found by a scan
  uint64_t files = 0;   // found by a scan
  bool denied = false;  // a scan could not list one of the folders
};

// Whether the target is one of the admin group, which only the elevated
// cleanup may clean.
bool is_admin_target(const CleanupTarget& t);

// The table's targets in its order, their folders resolved through `env`
// (on Linux the browser caches come from the XDG cache folder), keeping only
// full paths of existing folders (no links), dropping "user_temp" unless its
// folders are named like temporary folders, and dropping targets left
// without folders.
std::vector<CleanupTarget> cleanup_targets(const EnvLookup& env);

// True for every target but "user_temp", whose folders' last names must hold
// "temp" or "tmp" (letter case aside).
bool user_temp_paths_safe(const CleanupTarget& target);

// The next "cache2" folder of a Firefox profile in the listing of the
// profiles folder; nothing at the end.
std::optional<std::string> next_firefox_cache(platform::Listing& listing,
                                              std::string_view profiles);

// The targets both cleanup commands work on: cleanup_targets without the
// targets (but the "admin" ones) that have a protected folder.
std::vector<CleanupTarget> safe_cleanup_targets(const EnvLookup& env);

// The lookup of the elevated helper: SystemRoot and ProgramData come from
// the system itself, never from the environment, which the user who started
// the helper controls (Linux has neither folder); the rest as user_env.
EnvLookup helper_env();

// The target's object: app, default_on, denied, detail, files, group, id,
// label, min_age_hours, paths, size.
Json cleanup_target_to_value(const CleanupTarget& target);

}  // namespace trovik::storage
