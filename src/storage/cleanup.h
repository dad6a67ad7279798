// Measuring and cleaning the cleanup targets, and the Recycle Bin. Deleting
// works inside held folders: a folder is opened without following a link and
// held while its contents go, its entries are removed relative to it, and a
// sub-folder's handle is closed before the sub-folder itself is removed. A
// folder swapped for a link at any moment is never entered.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "platform/recycle.h"
#include "storage/cleanup_targets.h"
#include "storage/folder_sizes.h"

namespace trovik::storage {

struct CleanResult {
  uint64_t freed = 0;    // bytes of the files deleted
  uint64_t files = 0;    // files deleted
  uint64_t skipped = 0;  // files old enough that could not be deleted
};

inline constexpr uint32_t kMaxCleanDepth = 64;
inline constexpr std::chrono::seconds kCleanupScanDeadline{20};
inline constexpr uint64_t kTicksPerSecond = 10'000'000;

// Whether an entry last written at `write_time` is old enough at `now` (both
// FILETIME ticks): not in the future, and at least `min_age_secs` whole
// seconds old.
bool is_old_enough(uint64_t write_time, uint64_t now, uint64_t min_age_secs);

struct OldFiles {
  uint64_t bytes = 0;
  uint64_t files = 0;
};

// Adds the old-enough files below the folder (depth 0), down to 64 levels,
// until the deadline; false when the folder itself cannot be listed. With
// `own_only`, in a folder others write into only the running user's own
// entries count, as a run deletes only those there.
bool measure_old_files(std::string_view folder, uint64_t min_age_secs, uint64_t now,
                       Deadline& deadline, OldFiles& total, bool own_only);

// Fills the target's size, files and denied (one of its own folders could
// not be listed).
void scan_cleanup_target(CleanupTarget& target, uint64_t now, Deadline& deadline);

// Called with each entry's name after it was listed and before anything is
// done to it (tests put a folder swap there).
using EntryHook = std::function<void(const std::string& name)>;

// Deletes what is old enough inside each of the target's folders, down to 64
// levels: old files (a read-only one after clearing the attribute), and
// folders old enough by their listed time once emptied. Links are neither
// followed nor deleted; the target's folders themselves stay.
CleanResult clean_target(const CleanupTarget& target, uint64_t now, const EntryHook& hook = {});

// What emptying the bin did.
struct BinEmptied {
  uint32_t code = 0;  // 0 or the failure's code (0x8000FFFF: it was empty already)
  // A bin the program empties itself counts what went; the shell's bin is
  // counted by its totals before.
  std::optional<CleanResult> removed;
  // Items that could not be removed: they and their restore information stay.
  std::vector<std::string> stayed;
};

// The Recycle Bin as the cleanup uses it.
struct RecycleBin {
  // The bin's size and item count; nothing when they cannot be read.
  std::function<std::optional<platform::BinTotals>()> totals;
  std::function<BinEmptied()> empty;
};

// Windows: the shell's bin. Linux: the trash folders of this user.
RecycleBin system_recycle_bin();

// A bin made of freedesktop trash folders, measured with the walk and
// emptied with the deleter (links inside are removed, never followed). An
// item's ".trashinfo" goes only when the item went.
RecycleBin trash_recycle_bin(std::function<std::vector<platform::TrashFolder>()> folders);

// Measures every target at once (a fan-out as wide as the targets), until
// one shared deadline; keeps those with bytes to free and the "admin" ones
// that could not be looked into; adds the bin's row when it holds bytes. A
// target whose measuring throws fails the whole call.
std::vector<CleanupTarget> scan_cleanup(
    std::vector<CleanupTarget> targets, uint64_t now, const RecycleBin& bin,
    std::chrono::steady_clock::duration deadline = kCleanupScanDeadline);

// The bin's row of a scan.
CleanupTarget recycle_bin_row(const platform::BinTotals& totals);

// What a run did; "admin" is "none", "ok", "cancelled" or "error".
struct CleanupRun {
  uint64_t freed = 0;
  uint64_t files = 0;
  uint64_t skipped = 0;
  std::vector<std::string> cleaned;  // labels
  std::vector<std::string> busy;     // labels
  std::vector<std::string> errors;
  std::string admin = "none";
};

// Whether the target's program runs now.
using IsBusy = std::function<bool(const CleanupTarget&)>;
// Runs the elevated cleanup of these ids: its exit code or its failure (the
// cancelled code when the prompt was declined).
using AdminCleanup = std::function<Result<uint32_t>(const std::vector<std::string>& ids)>;

// Cleans the picked targets that are not busy, one after the other, then
// empties the bin when "recycle_bin" was picked, then hands the picked
// "admin" targets to the elevated cleanup, whose exit code is the whole
// mebibytes it freed.
CleanupRun run_cleanup(const std::vector<CleanupTarget>& targets,
                       const std::vector<std::string>& ids, uint64_t now, const IsBusy& busy,
                       const RecycleBin& bin, const AdminCleanup& admin,
                       const EntryHook& hook = {});

// {"admin", "busy", "errors", "files", "freed", "skipped"}.
Json cleanup_run_to_value(const CleanupRun& run);

// "Freed {} by clearing {}": the bytes freed and the cleaned labels.
std::string cleanup_change_title(const CleanupRun& run);

}  // namespace trovik::storage
