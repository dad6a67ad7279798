/*
 * Builds the list of cleanup targets in three stages, and nothing here deletes or measures
 * anything. A fixed table is first filled with folder paths built from the bases that the caller's
 * environment lookup yields, with the browser rows looking on disk for profiles. A filter then
 * removes paths that are not existing folders, and after that whole targets that are left empty or
 * whose temporary folder has an unexpected name. The last stage also drops non-admin targets that
 * touch a protected folder. The lookup passed in decides where all paths point, so the same lookup
 * has to serve every stage.
 */
#include "storage/cleanup_targets.h"

#include <algorithm>
#include <functional>

#include "base/utf8.h"
#include "platform/env.h"
#include "platform/path_text.h"
#include "storage/bases.h"
#include "storage/folder_sizes.h"

namespace trovik::storage {
namespace {

// Shared by the Chromium rows and the Firefox row. The promise about staying signed in rests on
// the folder lists below naming cache folders only; adding a folder that holds cookies or logins
// would make it untrue.
constexpr const char* kBrowserDetail =
    "Saved copies of websites. You stay signed in; pages load a little slower the first time.";

struct Browser {
  const char* id;
  const char* label;
  const char* windows_folder;  // below local
  const char* linux_folder;    // below the XDG config and cache folders
  const char* app;
};

constexpr Browser kChromiumBrowsers[] = {
    {"chrome", "Chrome cache", "Google\\Chrome\\User Data", "google-chrome", "chrome.exe"},
    {"edge", "Edge cache", "Microsoft\\Edge\\User Data", "microsoft-edge", "msedge.exe"},
    {"brave", "Brave cache", "BraveSoftware\\Brave-Browser\\User Data",
     "BraveSoftware\\Brave-Browser", "brave.exe"},
};

// False when the path yields no info, so a missing entry and one of another kind look the same to
// callers.
bool is_kind(const std::string& path, platform::EntryKind kind) {
  auto info = platform::path_info(path);
  return info && info->kind == kind;
}

// The cache folders of a Chromium-based browser: its shader caches, then for
// every profile (a folder of the profiles folder that holds "Preferences")
// its three caches. On Windows both folders are the user-data folder; on
// Linux the profiles live in the XDG config folder, their caches in the XDG
// cache folder.
std::vector<std::string> chromium_folders(const std::string& profiles, const std::string& caches) {
  // Added before the profiles folder is opened, so both paths are returned even when it cannot be.
  // Whether they exist is not checked here; cleanup_targets drops the ones that do not.
  std::vector<std::string> out = {join_path(caches, "ShaderCache"),
                                  join_path(caches, "GrShaderCache")};
  auto folder = platform::Folder::open(profiles, true, false);
  if (!folder) return out;
  platform::Listing list(*folder, platform::Times::no);
  while (list.next()) {
    const std::string name = list.name();
    // The listing also yields plain files and folders that are not profiles; neither has a
    // "Preferences" file below it, so both are skipped here. The test looks in the profiles
    // folder, while the paths added below point into the caches folder under the same name: a
    // profile "Default" adds Default/Cache, Default/Code Cache and Default/GPUCache there.
    if (!is_kind(join_path(join_path(profiles, name), "Preferences"), platform::EntryKind::file)) {
      continue;
    }
    for (const char* sub : {"Cache", "Code Cache", "GPUCache"}) {
      out.push_back(join_path(join_path(caches, name), sub));
    }
  }
  return out;
}

std::vector<std::string> browser_folders(const Bases& bases, const Browser& b) {
  if (platform::kWindowsPaths) {
    std::string data = platform::path_below(bases.local, b.windows_folder);
    return chromium_folders(data, data);
  }
  // Linux browsers keep the shader caches and each profile's GPU cache in
  // the config folder, beside the profiles, and the other caches in the
  // cache folder; both are looked at (only folders that exist are kept).
  // Without a home folder there are none.
  if (bases.config.empty() || bases.cache.empty()) return {};
  const std::string config = platform::path_below(bases.config, b.linux_folder);
  // The first call finds profiles in the config folder but names their caches below the cache
  // folder; the second names them below the config folder. With one profile and two different
  // folders that makes 5 + 5 = 10 candidate paths.
  std::vector<std::string> out =
      chromium_folders(config, platform::path_below(bases.cache, b.linux_folder));
  // When both bases lead to the same folder, the second call repeats the first one's paths. The
  // search keeps each path once, so that a target does not list a folder twice.
  for (std::string& path : chromium_folders(config, config)) {
    if (std::find(out.begin(), out.end(), path) == out.end()) out.push_back(std::move(path));
  }
  return out;
}

// Unlike the Chromium search this needs no marker file: a profile counts when it holds a "cache2"
// folder, so the paths returned were existing folders when listed. A profiles folder that cannot
// be opened gives an empty list, and the Firefox target is later dropped for having no paths.
std::vector<std::string> firefox_folders(const Bases& bases) {
  std::string profiles = platform::kWindowsPaths
                             ? platform::path_below(bases.local, "Mozilla\\Firefox\\Profiles")
                             : platform::path_below(bases.cache, "mozilla\\firefox");
  std::vector<std::string> out;
  if (bases.cache.empty()) return out;
  auto folder = platform::Folder::open(profiles, true, false);
  if (!folder) return out;
  platform::Listing list(*folder, platform::Times::no);
  while (auto cache = next_firefox_cache(list, profiles)) out.push_back(std::move(*cache));
  return out;
}

// All rows, unfiltered, in the order callers see them, since the later filters only remove. Fields
// a row leaves out keep the defaults from the struct: no minimum age, default_on false, no app.
std::vector<CleanupTarget> table(const Bases& b) {
  auto local = [&](std::string_view sub) { return platform::path_below(b.local, sub); };
  std::vector<CleanupTarget> t;
  // The only row whose path is a base taken whole, with no fixed sub-folder below it, so a wrong
  // value would aim it at an arbitrary folder. That is why user_temp_paths_safe looks at this id.
  // The 24 hours match "the last day" in the detail text; change both together.
  t.push_back(CleanupTarget{.id = "user_temp",
                            .label = "Temporary files",
                            .detail = "Left behind by installers and apps. Files from the last day "
                                      "are kept in case an app still needs them.",
                            .group = CleanupGroup::everyday,
                            .paths = {b.temp},
                            .min_age_hours = 24,
                            .default_on = true});
  t.push_back(CleanupTarget{.id = "crash_dumps",
                            .label = "Crash dumps",
                            .detail = "Memory snapshots saved when an app crashed.",
                            .group = CleanupGroup::everyday,
                            .paths = {local("CrashDumps")},
                            .default_on = true});
  t.push_back(
      CleanupTarget{.id = "error_reports",
                    .label = "Error reports",
                    .detail = "Copies of problem reports Windows already sent or no longer needs.",
                    .group = CleanupGroup::everyday,
                    .paths = {local("Microsoft\\Windows\\WER\\ReportArchive"),
                              local("Microsoft\\Windows\\WER\\ReportQueue")},
                    .default_on = true});
  // default_on stays false here, unlike in the three rows above. The paths are filtered one by
  // one, so a computer without an AMD card's folders still keeps the others.
  t.push_back(CleanupTarget{
      .id = "shader_cache",
      .label = "Graphics shader cache",
      .detail =
          "Games and apps rebuild these, so the first launch afterwards can stutter a little.",
      .group = CleanupGroup::everyday,
      .paths = {local("D3DSCache"), local("NVIDIA\\DXCache"), local("NVIDIA\\GLCache"),
                local("AMD\\DxCache"), local("AMD\\DxcCache")}});
  for (const Browser& browser : kChromiumBrowsers) {
    t.push_back(CleanupTarget{.id = browser.id,
                              .label = browser.label,
                              .detail = kBrowserDetail,
                              .group = CleanupGroup::browser,
                              .paths = browser_folders(b, browser),
                              .default_on = true,
                              .app = browser.app});
  }
  t.push_back(CleanupTarget{.id = "firefox",
                            .label = "Firefox cache",
                            .detail = kBrowserDetail,
                            .group = CleanupGroup::browser,
                            .paths = firefox_folders(b),
                            .default_on = true,
                            .app = "firefox.exe"});
  t.push_back(CleanupTarget{
      .id = "npm",
      .label = "npm cache",
      .detail = "Downloaded packages. npm downloads them again when a project needs them.",
      .group = CleanupGroup::dev,
      .paths = {local("npm-cache\\_cacache")}});
  t.push_back(
      CleanupTarget{.id = "pip",
                    .label = "pip cache",
                    .detail = "Downloaded Python packages. pip downloads them again when needed.",
                    .group = CleanupGroup::dev,
                    .paths = {local("pip\\Cache")}});
  t.push_back(CleanupTarget{.id = "yarn",
                            .label = "Yarn cache",
                            .detail = "Downloaded packages. Yarn downloads them again when needed.",
                            .group = CleanupGroup::dev,
                            .paths = {local("Yarn\\Cache")}});
  t.push_back(CleanupTarget{
      .id = "windows_temp",
      .label = "Windows temporary files",
      .detail = "Left behind by Windows and installers. Files from the last two days are kept.",
      .group = CleanupGroup::admin,
      .paths = {platform::path_below(b.windows, "Temp")},
      .min_age_hours = 48});
  // 240 hours are the 10 days promised in the detail text.
  t.push_back(
      CleanupTarget{.id = "windows_update",
                    .label = "Old Windows Update downloads",
                    .detail = "Update files already installed. Anything from the last 10 days "
                              "is kept in case an update is still pending.",
                    .group = CleanupGroup::admin,
                    .paths = {platform::path_below(b.windows, "SoftwareDistribution\\Download")},
                    .min_age_hours = 240});
  t.push_back(CleanupTarget{
      .id = "delivery_opt",
      .label = "Delivery Optimization files",
      .detail =
          "Update pieces Windows shares with other PCs. Windows downloads them again if needed.",
      .group = CleanupGroup::admin,
      .paths = {platform::path_below(
          b.windows,
          "ServiceProfiles\\NetworkService\\AppData\\Local\\Microsoft\\Windows\\"
          "DeliveryOptimization\\Cache")},
      .min_age_hours = 72});
  // The same two report folders as in "error_reports", but below the ProgramData base instead of
  // the user's local one.
  t.push_back(CleanupTarget{
      .id = "system_error_reports",
      .label = "Windows error reports",
      .detail = "Problem reports kept for all users.",
      .group = CleanupGroup::admin,
      .paths = {platform::path_below(b.programdata, "Microsoft\\Windows\\WER\\ReportArchive"),
                platform::path_below(b.programdata, "Microsoft\\Windows\\WER\\ReportQueue")}});
  return t;
}

// A folder that exists as a folder, not as a link to one; a path that is not
// full would be read against the working folder and never counts.
bool is_existing_folder(const std::string& path) {
  // The text test comes first, so a relative path is refused without the file system being asked.
  return platform::is_absolute_path(path) && is_kind(path, platform::EntryKind::folder);
}

}  // namespace

std::string_view to_text(CleanupGroup group) {
  switch (group) {
    case CleanupGroup::everyday: return "everyday";
    case CleanupGroup::browser: return "browser";
    case CleanupGroup::dev: return "dev";
    case CleanupGroup::admin: return "admin";
    case CleanupGroup::bin: return "bin";
  }
  // Reached only by a value outside the enumerators; without it such a value would run off the end
  // of the function, which is undefined behaviour.
  return "everyday";
}

bool is_admin_target(const CleanupTarget& t) { return t.group == CleanupGroup::admin; }

// Each call moves the listing on and resumes after the previous hit, so a caller loops until
// nothing comes back. The listing supplies names only, so `profiles` must be the very folder being
// listed. Entries without a "cache2" folder are passed over.
std::optional<std::string> next_firefox_cache(platform::Listing& listing,
                                              std::string_view profiles) {
  while (listing.next()) {
    std::string cache = join_path(join_path(profiles, listing.name()), "cache2");
    if (is_kind(cache, platform::EntryKind::folder)) return cache;
  }
  return std::nullopt;
}

bool user_temp_paths_safe(const CleanupTarget& target) {
  if (target.id != "user_temp") return true;
  // One path with another name fails the whole target. An empty path list passes, which is why
  // cleanup_targets tests for that separately.
  return std::all_of(target.paths.begin(), target.paths.end(), [](const std::string& path) {
    std::string_view p = path;
    while (!p.empty() && (p.back() == '\\' || p.back() == '/')) p.remove_suffix(1);
    // Trailing separators are gone by now, otherwise the last name would come out empty.
    // "C:\Work\Temp\" becomes "C:\Work\Temp", the cut is at 7 and the name is "temp", which
    // passes; "D:\Data" gives "data" and fails. A path of separators alone leaves an empty name
    // and fails too.
    size_t cut = p.find_last_of("\\/");
    std::string last = lower_ascii(cut == std::string_view::npos ? p : p.substr(cut + 1));
    return last.find("temp") != std::string::npos || last.find("tmp") != std::string::npos;
  });
}

std::vector<CleanupTarget> cleanup_targets(const EnvLookup& env) {
  std::vector<CleanupTarget> targets = table(Bases(env));
  // Has to run before the targets are filtered: only then does an empty path list mean that none
  // of the target's folders exist, and the name check sees only folders that are really there.
  for (CleanupTarget& t : targets) std::erase_if(t.paths, std::not_fn(is_existing_folder));
  std::erase_if(targets,
                [](const CleanupTarget& t) { return !user_temp_paths_safe(t) || t.paths.empty(); });
  return targets;
}

std::vector<CleanupTarget> safe_cleanup_targets(const EnvLookup& env) {
  std::vector<CleanupTarget> targets = cleanup_targets(env);
  // A single protected folder removes the whole target, not just that path. Admin targets skip the
  // test, so for them only the checks in cleanup_targets apply.
  std::erase_if(targets, [&](const CleanupTarget& t) {
    return !is_admin_target(t) &&
           std::any_of(t.paths.begin(), t.paths.end(),
                       [&](const std::string& p) { return is_protected_path(p, env); });
  });
  return targets;
}

EnvLookup helper_env() {
  return [](const std::string& name) -> std::optional<std::string> {
    // Names are compared exactly, letter case included; any other spelling goes to the user lookup
    // below. The lambda captures nothing, so the returned lookup can outlive this call.
    if (name == "SystemRoot" || name == "ProgramData") return platform::system_folder_var(name);
    return platform::user_folder_var(name);
  };
}

Json cleanup_target_to_value(const CleanupTarget& t) {
  // size, files and denied are still 0, 0 and false in targets fresh from cleanup_targets; they
  // mean something only after a scan has filled them in.
  return Json{{"app", t.app},
              {"default_on", t.default_on},
              {"denied", t.denied},
              {"detail", t.detail},
              {"files", t.files},
              {"group", to_text(t.group)},
              {"id", t.id},
              {"label", t.label},
              {"min_age_hours", t.min_age_hours},
              {"paths", t.paths},
              {"size", t.size}};
}

}  // namespace trovik::storage
