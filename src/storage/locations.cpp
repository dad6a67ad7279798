/*
 * Builds the list of places where disk space piles up and measures them. storage_rows turns the
 * fixed table and the WSL packages it finds into rows, each with a path and whether something is
 * there, but measures nothing. measure_rows then takes such rows, sizes the existing ones in
 * parallel through measure_path and gives back only those that hold bytes. It goes by `exists`,
 * which a new row has as false, so rows need to pass through storage_rows first. The folder
 * variables come in through an EnvLookup, so the caller decides where the paths start.
 */
#include "storage/locations.h"

#include <algorithm>

#include "core/runtime.h"
#include "platform/path_text.h"
#include "platform/walk.h"
#include "storage/bases.h"
#include "storage/folder_sizes.h"

namespace trovik::storage {
namespace {

// The path is not stored here: storage_rows joins `base` and `sub` at run time, because the base
// folders depend on the lookup it is given.
struct FixedRow {
  const char* label;
  Base base;
  const char* sub;  // written with "\", empty for the base itself
  const char* category;
  const char* tip;
};

// clang-format off
constexpr FixedRow kFixedRows[] = {
    {"Downloads", Base::home, "Downloads", "files",
     "Old installers and archives pile up here. Sort by size and delete what you've already installed."},
    {"Videos", Base::home, "Videos", "files", "Screen and game recordings get big fast."},
    {"Desktop", Base::home, "Desktop", "files", ""},
    {"Documents", Base::home, "Documents", "files", ""},
    {"Pictures", Base::home, "Pictures", "files", ""},
    {"Your temp files", Base::temp, "", "cache",
     "Safe to clear. Close your apps first; anything in use will be skipped."},
    {"Windows temp files", Base::windows, "Temp", "cache",
     "Safe to clear with Settings \u2192 System \u2192 Storage \u2192 Temporary files."},
    {"Windows Update downloads", Base::windows, "SoftwareDistribution\\Download", "cache",
     "Clear with Settings \u2192 System \u2192 Storage \u2192 Temporary files \u2192 Windows Update Cleanup."},
    {"Recycle Bin", Base::sysdrive, "$Recycle.Bin", "cache", "Empty the Recycle Bin to get this back."},
    {"Crash dumps", Base::local, "CrashDumps", "cache", "Safe to delete."},
    {"Chrome cache", Base::local, "Google\\Chrome\\User Data\\Default\\Cache", "cache",
     "Chrome rebuilds this; clear it from Chrome's settings."},
    {"Edge cache", Base::local, "Microsoft\\Edge\\User Data\\Default\\Cache", "cache",
     "Edge rebuilds this; clear it from Edge's settings."},
    {"Steam library (C:)", Base::x86, "Steam\\steamapps", "files",
     "Move games to a bigger drive: Steam \u2192 Settings \u2192 Storage \u2192 Move."},
    {"npm cache", Base::local, "npm-cache", "dev", "Run `npm cache clean --force`."},
    {"pip cache", Base::local, "pip\\Cache", "dev", "Run `pip cache purge`."},
    {"NuGet packages", Base::home, ".nuget\\packages", "dev", "Run `dotnet nuget locals all --clear`."},
    {"Gradle cache", Base::home, ".gradle\\caches", "dev",
     "Safe to delete; Gradle re-downloads what it needs."},
    {"Cargo registry", Base::home, ".cargo\\registry", "dev",
     "Safe to delete; Cargo re-downloads what it needs."},
    {"Docker Desktop data", Base::local, "Docker\\wsl", "dev",
     "Run `docker system prune` to remove unused images and build cache."},
    {"Ollama models", Base::home, ".ollama\\models", "dev",
     "Run `ollama rm <model>` for models you no longer use."},
    {"LM Studio models", Base::home, ".lmstudio\\models", "dev",
     "Delete models you no longer use from LM Studio's My Models tab."},
    {"Hugging Face cache", Base::home, ".cache\\huggingface", "dev", "Run `huggingface-cli delete-cache`."},
    {"Page file", Base::sysdrive, "pagefile.sys", "system",
     "Windows' overflow memory. It shrinks on its own when RAM pressure drops."},
    {"Hibernation file", Base::sysdrive, "hiberfil.sys", "system",
     "If you never hibernate, `powercfg /h off` (admin) removes it."},
};
// clang-format on

constexpr const char* kWslTip =
    "WSL disks grow but don't shrink. Clean inside the distro, then compact the .vhdx.";

// One row per WSL distribution package that holds a virtual disk, in the
// order the folder listing gives them.
void add_wsl_rows(const Bases& bases, std::vector<StorageLocation>& rows) {
  const std::string packages = platform::path_below(bases.local, "Packages");
  // Without a full path there is nowhere sure to look, and opening it could list a folder below
  // the working one. No WSL rows are added then.
  if (!platform::is_absolute_path(packages)) return;
  auto folder = platform::Folder::open(packages, true, false);
  // A Packages folder that is missing or can't be opened is not an error; the list just has no WSL
  // rows.
  if (!folder) return;
  platform::Listing list(*folder, platform::Times::no);
  while (list.next()) {
    const std::string name = list.name();
    std::string disk = platform::path_below(join_path(packages, name), "LocalState\\ext4.vhdx");
    auto info = platform::path_info(disk);
    // Most names listed here need not be WSL packages at all; only one with a regular file at the
    // disk's place becomes a row.
    if (!info || info->kind != platform::EntryKind::file) continue;
    // The row starts with size 0 and `exists` false even though the disk was just seen;
    // storage_rows sets `exists` for these rows together with the fixed ones.
    rows.push_back({"WSL disk (" + wsl_distribution_name(name) + ")", std::move(disk), "dev",
                    kWslTip, 0, false});
  }
}

}  // namespace

EnvLookup user_env() {
  return [](const std::string& name) { return platform::user_folder_var(name); };
}

std::string storage_home(const EnvLookup& env) { return env("USERPROFILE").value_or(""); }

// Cuts at the first "_" and then keeps what follows the last "." before it:
// "Some.Maker.Distro_ab_1.2" gives "Some.Maker.Distro" and then "Distro". A name without "_" or
// "." passes through that step whole.
std::string wsl_distribution_name(std::string_view folder_name) {
  std::string_view name = folder_name.substr(0, folder_name.find('_'));
  size_t dot = name.rfind('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(dot + 1));
}

std::vector<StorageLocation> storage_rows(const EnvLookup& env) {
  const Bases bases(env);
  std::vector<StorageLocation> rows;
  for (const FixedRow& r : kFixedRows) {
    const std::string& base = bases.of(r.base);
    // An empty `sub` means the base folder itself, as in the temp files row, so nothing is joined
    // to it.
    std::string path = *r.sub ? platform::path_below(base, r.sub) : base;
    rows.push_back({r.label, std::move(path), r.category, r.tip, 0, false});
  }
  // Added before the loop below, so that the WSL rows get their `exists` from the same check.
  add_wsl_rows(bases, rows);
  for (StorageLocation& row : rows) {
    // A path that is not full would be read against the working folder.
    row.exists = platform::is_absolute_path(row.path) && platform::path_info(row.path).has_value();
  }
  return rows;
}

void measure_path(StorageLocation& row, std::chrono::steady_clock::duration deadline) {
  auto info = platform::named_place_info(row.path);
  if (info && info->kind == platform::EntryKind::file) {
    row.size = listed_size(info->size, info->attributes);
    return;
  }
  // The time starts to count here, not when the row was made. Whether the walk was cut short stays
  // in `until` and is not passed on in the row.
  Deadline until = Deadline::in(deadline);
  // With a keep depth and a child limit of 0 only the totals are wanted, and of those only the
  // size is used.
  row.size = scan_tree(row.path, 0, 0, 0, until).size;
}

std::vector<StorageLocation> measure_rows(std::vector<StorageLocation> rows,
                                          std::chrono::steady_clock::duration deadline) {
  // Every row at once: each has a deadline of its own from its start. A row
  // that panicked fails the whole call.
  core::rethrow_first(core::fan_out(rows.size(), [&](size_t i) {
    // Each task writes to its own rows[i] only, so no lock is needed; the vector must not grow,
    // shrink or be reordered while the tasks run. Rows that don't exist are skipped here and
    // dropped below.
    if (rows[i].exists) measure_path(rows[i], deadline);
  }));
  // Comes after the fan-out because the tasks address rows by index. A size of 0 also covers an
  // empty folder.
  std::erase_if(rows, [](const StorageLocation& r) { return !r.exists || r.size == 0; });
  // Stable, so that ties don't change places between calls: rows A, B and C of 5, 9 and 5 bytes
  // come out as B, A, C.
  std::stable_sort(
      rows.begin(), rows.end(),
      [](const StorageLocation& a, const StorageLocation& b) { return a.size > b.size; });
  return rows;
}

Json storage_location_to_value(const StorageLocation& row) {
  return Json{{"category", row.category}, {"exists", row.exists}, {"label", row.label},
              {"path", row.path},         {"size", row.size},     {"tip", row.tip}};
}

}  // namespace trovik::storage
