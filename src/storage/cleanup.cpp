/*
 * Finds old files in the cleanup targets' folders, adds up what could be freed, and later deletes
 * the picked ones. A scan and a run build the same kind of rule from a target and apply it in two
 * parallel recursive walks, one that counts and one that removes, so a filter changed in one walk
 * has to change in the other. The bin is reached through a pair of callbacks, backed either by the
 * shell or by trash folders. A run gathers its results in one CleanupRun: ordinary targets first,
 * then the bin, then the targets that need elevation.
 */
#include "storage/cleanup.h"

#include <algorithm>
#include <set>

#include "base/numbers.h"
#include "core/log.h"
#include "core/runtime.h"
#include "platform/walk.h"
#include "platform/words.h"
#include "storage/protect.h"

namespace trovik::storage {
namespace {

using platform::EntryKind;

// E_UNEXPECTED: what emptying an empty bin answers.
constexpr uint32_t kBinWasEmpty = 0x8000FFFF;
// Ties the row a scan offers to the id a run looks for; no target in the list stands for the bin.
constexpr const char* kBinId = "recycle_bin";
constexpr std::string_view kBinLabel = platform::kSystemWords.bin;

// What one deleting walk removes.
struct CleanRule {
  // The age is in seconds, while now and the entries' write times are in ticks of 100 nanoseconds.
  uint64_t min_age_secs = 0;
  uint64_t now = 0;
  uint32_t max_depth = kMaxCleanDepth;
  bool everything = false;  // the trash: any age, links and other entries too
  // In a folder others write into (Linux: /tmp as the temporary folder), only
  // the running user's own entries: root's cleanup must not take other
  // users' files.
  bool own_only = false;
};

// With everything set the clock is not consulted, so such a rule can leave now and min_age_secs at
// zero.
bool old_enough(const CleanRule& rule, uint64_t write_time) {
  return rule.everything || is_old_enough(write_time, rule.now, rule.min_age_secs);
}

// Adds the old-enough files below the folder that a run with the same rule
// would delete; false when it cannot be listed.
bool measure_in(const platform::Folder& folder, const CleanRule& rule, Deadline& deadline,
                uint32_t depth, OldFiles& total) {
  platform::Listing list(folder, platform::Times::yes);
  if (!list.ok()) return false;
  // Decided afresh for each folder: ownership matters only where this listing is shared, so a
  // sub-folder that is not shared is counted whole.
  const bool own_only = rule.own_only && list.shared();
  while (!deadline.stop() && list.next()) {
    const platform::EntryInfo& e = list.info();
    // What a run leaves alone: other users' entries, content behind a
    // reparse point (a cloud placeholder).
    if ((own_only && !e.own) || e.reparse_content) continue;
    if (e.kind == EntryKind::file) {
      if (!old_enough(rule, e.write_time)) continue;
      total.bytes += e.size;
      ++total.files;
    } else if (e.kind == EntryKind::folder && depth < rule.max_depth) {
      auto opened = list.open_folder(false);
      // The nested result is dropped on purpose: an unreadable sub-folder only lowers the total,
      // and just the top folder decides whether the target counts as denied.
      if (opened.folder) measure_in(*opened.folder, rule, deadline, depth + 1, total);
    }
  }
  // Running out of time also ends here, so true can come with a partial total.
  return true;
}

// A file's bytes are freed only with its last name; another name of it
// (perhaps outside the target) keeps them.
void count_removal(platform::FileRemoval removal, uint64_t size, CleanResult& result) {
  // A kept file counts as skipped. Of two names for one 5 MB file, removing the first adds one
  // file and no bytes; removing the last adds one file and 5 MB.
  if (removal == platform::FileRemoval::kept) {
    ++result.skipped;
    return;
  }
  ++result.files;
  if (removal == platform::FileRemoval::gone) result.freed += size;
}

void clean_folder(const platform::Folder& folder, const CleanRule& rule, uint32_t depth,
                  CleanResult& result, const EntryHook& hook) {
  platform::Listing list(folder, platform::Times::yes);
  const bool own_only = rule.own_only && list.shared();
  while (list.next()) {
    // A copy, so the size and time as listed stay at hand through the hook, the nested walk and
    // the removal.
    const platform::EntryInfo e = list.info();
    if (hook) hook(list.name());
    // Content behind a reparse point is neither entered nor removed:
    // deleting a cloud placeholder deletes the cloud copy.
    if ((own_only && !e.own) || e.reparse_content) continue;
    switch (e.kind) {
      case EntryKind::link:
      case EntryKind::other:
        if (rule.everything) (void)list.remove_link();
        break;
      case EntryKind::folder: {
        // Set when the sub-folder was refused as foreign, such as a mount; the removal below must
        // then leave it alone.
        bool foreign = false;
        if (depth < rule.max_depth) {
          auto opened = list.open_folder(true);
          if (opened.folder) clean_folder(*opened.folder, rule, depth + 1, result, hook);
          foreign = !opened.folder && opened.refusal == platform::OpenRefusal::foreign;
          // The sub-folder's handle closes here, before it is removed.
        }
        // Uses the time listed before the walk, since deleting the contents renews a folder's
        // write time and would make it look young. Nothing here checks that the folder is empty:
        // this relies on remove_folder refusing one that still holds young files or levels beyond
        // the depth limit, and that refusal is not counted as skipped.
        if (!foreign && old_enough(rule, e.write_time)) (void)list.remove_folder();
        break;
      }
      case EntryKind::file:
        if (old_enough(rule, e.write_time)) count_removal(list.remove_file(true), e.size, result);
        break;
    }
  }
}

// Cleans inside the folder at `path` (never the folder itself); nothing when
// it is not a folder of its own (a link in its place is refused).
void clean_path(const std::string& path, const CleanRule& rule, CleanResult& result,
                const EntryHook& hook) {
  auto folder = platform::Folder::open(path, false, true);
  if (folder) clean_folder(*folder, rule, 0, result, hook);
}

bool picked(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Accepts ASCII letters, digits and underscores only: "temp_2" passes, while "a b", "a-b" and an
// empty id do not. Only ids of this form are handed to the elevated cleanup.
bool is_plain_id(const std::string& id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

void empty_bin(const RecycleBin& bin, CleanupRun& run) {
  // Has to be read before emptying, because afterwards the size and count are gone. Unreadable
  // totals become zeros and do not stop the emptying.
  platform::BinTotals before = bin.totals().value_or(platform::BinTotals{});
  BinEmptied emptied = bin.empty();
  if (emptied.code != 0 && emptied.code != kBinWasEmpty) {
    run.errors.push_back("Windows couldn't empty the Recycle Bin (code " + hex_code(emptied.code) +
                         ").");
    return;
  }
  run.cleaned.emplace_back(kBinLabel);
  // Without counts of its own, the bin is taken to have freed all it held before.
  if (!emptied.removed) {
    run.freed += before.size;
    run.files += before.items;
    return;
  }
  run.freed += emptied.removed->freed;
  run.files += emptied.removed->files;
  run.skipped += emptied.removed->skipped;
  // Items that stayed are reported one by one, yet the bin still counts as cleaned, since the rest
  // of it went.
  for (const std::string& name : emptied.stayed) {
    run.errors.push_back("\"" + name + "\" couldn't be removed and stays in the " +
                         std::string(kBinLabel) + ".");
  }
}

// Removes one item of a trash folder, whatever it is; true when it went.
bool remove_trash_item(const platform::Listing& list, CleanResult& result) {
  const CleanRule everything{0, 0, kMaxScanDepth, true, false};
  const platform::EntryInfo& e = list.info();
  if (e.reparse_content) return false;
  switch (e.kind) {
    case EntryKind::file: {
      platform::FileRemoval removal = list.remove_file(true);
      count_removal(removal, e.size, result);
      return removal != platform::FileRemoval::kept;
    }
    case EntryKind::folder: {
      {
        auto opened = list.open_folder(true);
        // A mount inside the bin is never entered; the item stays.
        if (!opened.folder && opened.refusal == platform::OpenRefusal::foreign) return false;
        // Starts at depth 1 because the trash's files folder is level 0. The empty braces mean no
        // hook.
        if (opened.folder) clean_folder(*opened.folder, everything, 1, result, {});
      }  // its handle closes before it is removed
      // False when something inside would not go. The files already deleted stay counted, and the
      // item is then listed as stayed.
      return list.remove_folder();
    }
    default: return list.remove_link();
  }
}

// Empties one trash folder: the items that went, then the ".trashinfo" files
// of every item but those that stayed (they can still be restored).
void empty_trash(const platform::TrashFolder& trash, CleanResult& result,
                 std::vector<std::string>& stayed) {
  // Names still in the files folder; filled by the first loop and read by the second, so the items
  // must be handled before their restore information.
  std::set<std::string> kept;
  if (auto files = platform::Folder::open(trash.files, false, true)) {
    platform::Listing list(*files, platform::Times::no);
    while (list.next()) {
      if (remove_trash_item(list, result)) continue;
      kept.insert(list.name());
      stayed.push_back(list.name());
    }
  }
  auto info = platform::Folder::open(trash.info, false, true);
  if (!info) return;
  platform::Listing list(*info, platform::Times::no);
  constexpr std::string_view kSuffix = ".trashinfo";
  while (list.next()) {
    std::string name = list.name();
    // "report.pdf.trashinfo" loses its 10-character suffix and is looked up as "report.pdf". A
    // name without the suffix restores nothing that was kept, so it is removed as well.
    bool restores_kept =
        name.ends_with(kSuffix) && kept.contains(name.substr(0, name.size() - kSuffix.size()));
    if (restores_kept || list.info().reparse_content) continue;
    if (list.info().kind == EntryKind::file) {
      (void)list.remove_file(true);
    } else if (list.info().kind != EntryKind::folder) {
      (void)list.remove_link();
    }
  }
}

void run_admin(const std::vector<CleanupTarget>& targets, const std::vector<std::string>& ids,
               const AdminCleanup& admin, CleanupRun& run) {
  std::vector<const CleanupTarget*> chosen;
  std::vector<std::string> chosen_ids;
  for (const CleanupTarget& t : targets) {
    if (!is_admin_target(t) || !picked(ids, t.id)) continue;
    chosen.push_back(&t);
    if (is_plain_id(t.id)) chosen_ids.push_back(t.id);
  }
  // Returning here avoids starting the elevated cleanup for nothing and leaves admin at "none".
  if (chosen.empty()) return;
  Result<uint32_t> result = admin(chosen_ids);
  // Codes from 0x80000000 up turn negative as signed numbers and count as failures; the rest are
  // mebibytes. The value is widened before multiplying, as 4096 MiB is already 2^32 bytes and
  // would wrap in 32 bits.
  if (result && static_cast<int32_t>(*result) >= 0) {
    run.freed += static_cast<uint64_t>(*result) * kMiB;
    for (const CleanupTarget* t : chosen) run.cleaned.push_back(t->label);
    run.admin = "ok";
    return;
  }
  // Declining the prompt is the user's choice, so it adds no error text.
  if (!result && result.error_code() == ErrorCode::cancelled) {
    run.admin = "cancelled";
    return;
  }
  run.errors.push_back(result ? "The admin cleanup stopped early (code " + hex_code(*result) + ")."
                              : result.error());
  run.admin = "error";
}

}  // namespace

bool is_old_enough(uint64_t write_time, uint64_t now, uint64_t min_age_secs) {
  // Must come before the subtraction, which is unsigned: a future time would wrap to a huge age
  // and pass as old.
  if (write_time > now) return false;
  // The division drops part seconds: 19,000,000 ticks are 1 second, too young for a minimum of 2.
  return (now - write_time) / kTicksPerSecond >= min_age_secs;
}

bool measure_old_files(std::string_view folder, uint64_t min_age_secs, uint64_t now,
                       Deadline& deadline, OldFiles& total, bool own_only) {
  auto opened = platform::Folder::open(folder, false, false);
  const CleanRule rule{min_age_secs, now, kMaxCleanDepth, false, own_only};
  return opened && measure_in(*opened, rule, deadline, 0, total);
}

void scan_cleanup_target(CleanupTarget& target, uint64_t now, Deadline& deadline) {
  OldFiles total;
  bool denied = false;
  const bool own_only = !is_admin_target(target);
  // All paths add to one total, and a single unlisted one marks the target denied while the others
  // still count.
  for (const std::string& path : target.paths) {
    if (!measure_old_files(path, target.min_age_hours * 3600, now, deadline, total, own_only)) {
      denied = true;
    }
  }
  target.size = total.bytes;
  target.files = total.files;
  target.denied = denied;
}

CleanResult clean_target(const CleanupTarget& target, uint64_t now, const EntryHook& hook) {
  CleanResult result;
  const CleanRule rule{target.min_age_hours * 3600, now, kMaxCleanDepth, false,
                       !is_admin_target(target)};
  for (const std::string& path : target.paths) clean_path(path, rule, result, hook);
  return result;
}

RecycleBin system_recycle_bin() {
  if (platform::kShellRecycleBin) {
    // Leaves removed unset, which makes empty_bin fall back on the totals read beforehand.
    return {platform::shell_bin_totals, [] { return BinEmptied{platform::shell_empty_bin()}; }};
  }
  return trash_recycle_bin(platform::trash_folders);
}

RecycleBin trash_recycle_bin(std::function<std::vector<platform::TrashFolder>()> folders) {
  RecycleBin bin;
  // The folders are asked for anew on each call, so emptying works on those present then, not on
  // those measured.
  bin.totals = [folders]() -> std::optional<platform::BinTotals> {
    platform::BinTotals totals;
    Deadline deadline = Deadline::in(kCleanupScanDeadline);
    for (const auto& trash : folders()) {
      totals.size += scan_tree(trash.files, 0, 0, 0, deadline).size;
      auto folder = platform::Folder::open(trash.files, false, false);
      if (!folder) continue;
      // Counts top-level items only: a trashed folder with 100 files is one item here, though
      // emptying reports its files singly.
      platform::Listing list(*folder, platform::Times::no);
      while (list.next()) ++totals.items;
    }
    return totals;
  };
  bin.empty = [folders] {
    BinEmptied emptied;
    // Set even if nothing gets removed, so that empty_bin uses these counts and not the earlier
    // totals.
    emptied.removed.emplace();
    for (const auto& trash : folders()) empty_trash(trash, *emptied.removed, emptied.stayed);
    return emptied;
  };
  return bin;
}

CleanupTarget recycle_bin_row(const platform::BinTotals& totals) {
  CleanupTarget row =
      CleanupTarget{.id = kBinId,
                    .label = std::string(kBinLabel),
                    .detail = "Files you already deleted. Emptying the bin removes them for good.",
                    .group = CleanupGroup::bin};
  row.size = totals.size;
  row.files = totals.items;
  return row;
}

std::vector<CleanupTarget> scan_cleanup(std::vector<CleanupTarget> targets, uint64_t now,
                                        const RecycleBin& bin,
                                        std::chrono::steady_clock::duration deadline) {
  // The clock starts once, before the fan-out. Each task writes only its own element of targets,
  // so the vector must keep its size until all have finished.
  Deadline until = Deadline::in(deadline);
  // Every target at once: they share one deadline. A target that panicked
  // fails the whole call.
  core::rethrow_first(core::fan_out(
      targets.size(), [&](size_t i) { scan_cleanup_target(targets[i], now, until); }));
  // Judged by bytes, not by count: a target holding only empty files is dropped too.
  std::erase_if(targets, [](const CleanupTarget& t) {
    return t.size == 0 && !(is_admin_target(t) && t.denied);
  });
  if (auto totals = bin.totals(); totals && totals->size > 0) {
    targets.push_back(recycle_bin_row(*totals));
  }
  return targets;
}

CleanupRun run_cleanup(const std::vector<CleanupTarget>& targets,
                       const std::vector<std::string>& ids, uint64_t now, const IsBusy& busy,
                       const RecycleBin& bin, const AdminCleanup& admin, const EntryHook& hook) {
  CleanupRun run;
  for (const CleanupTarget& t : targets) {
    if (is_admin_target(t) || !picked(ids, t.id)) continue;
    // Asked right before this target is cleaned, so a program started during the run is noticed.
    // Admin targets do not pass this check.
    if (busy(t)) {
      run.busy.push_back(t.label);
      continue;
    }
    CleanResult r = clean_target(t, now, hook);
    run.freed += r.freed;
    run.files += r.files;
    run.skipped += r.skipped;
    run.cleaned.push_back(t.label);
  }
  if (picked(ids, kBinId)) empty_bin(bin, run);
  run_admin(targets, ids, admin, run);
  return run;
}

// The cleaned labels are left out here; they appear in the change title instead.
Json cleanup_run_to_value(const CleanupRun& run) {
  return Json{{"admin", run.admin}, {"busy", run.busy},   {"errors", run.errors},
              {"files", run.files}, {"freed", run.freed}, {"skipped", run.skipped}};
}

// Expects at least one cleaned label, as the sentence ends with them: "Temp" and "Logs" give "by
// clearing Temp, Logs".
std::string cleanup_change_title(const CleanupRun& run) {
  std::string labels;
  for (const std::string& label : run.cleaned) {
    if (!labels.empty()) labels += ", ";
    labels += label;
  }
  return "Freed " + core::format_bytes(run.freed) + " by clearing " + labels;
}

}  // namespace trovik::storage
