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
  std::vector<std::string> out = {join_path(caches, "ShaderCache"),
                                  join_path(caches, "GrShaderCache")};
  auto folder = platform::Folder::open(profiles, true, false);
  if (!folder) return out;
  platform::Listing list(*folder, platform::Times::no);
  while (list.next()) {
    const std::string name = list.name();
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
  const std::string config = platform::path_below(bases.config, b.linux_folder);
  std::vector<std::string> out =
      chromium_folders(config, platform::path_below(bases.cache, b.linux_folder));
  for (std::string& path : chromium_folders(config, config)) {
    if (std::find(out.begin(), out.end(), path) == out.end()) out.push_back(std::move(path));
  }
  return out;
}

std::vector<std::string> firefox_folders(const Bases& bases) {
  std::string profiles = platform::kWindowsPaths
                             ? platform::path_below(bases.local, "Mozilla\\Firefox\\Profiles")
                             : platform::path_below(bases.cache, "mozilla\\firefox");
  std::vector<std::string> out;
  auto folder = platform::Folder::open(profiles, true, false);
  if (!folder) return out;
  platform::Listing list(*folder, platform::Times::no);
  while (auto cache = next_firefox_cache(list, profiles)) out.push_back(std::move(*cache));
  return out;
}

std::vector<CleanupTarget> table(const Bases& b) {
  auto local = [&](std::string_view sub) { return platform::path_below(b.local, sub); };
  std::vector<CleanupTarget> t;
  t.push_back(new_cleanup_target(
      "user_temp", "Temporary files",
      "Left behind by installers and apps. Files from the last day are kept in case an app still "
      "needs them.",
      CleanupGroup::everyday, {b.temp}, 24, true, ""));
  t.push_back(new_cleanup_target("crash_dumps", "Crash dumps",
                                 "Memory snapshots saved when an app crashed.",
                                 CleanupGroup::everyday, {local("CrashDumps")}, 0, true, ""));
  t.push_back(new_cleanup_target(
      "error_reports", "Error reports",
      "Copies of problem reports Windows already sent or no longer needs.", CleanupGroup::everyday,
      {local("Microsoft\\Windows\\WER\\ReportArchive"),
       local("Microsoft\\Windows\\WER\\ReportQueue")},
      0, true, ""));
  t.push_back(new_cleanup_target(
      "shader_cache", "Graphics shader cache",
      "Games and apps rebuild these, so the first launch afterwards can stutter a little.",
      CleanupGroup::everyday,
      {local("D3DSCache"), local("NVIDIA\\DXCache"), local("NVIDIA\\GLCache"),
       local("AMD\\DxCache"), local("AMD\\DxcCache")},
      0, false, ""));
  for (const Browser& browser : kChromiumBrowsers) {
    t.push_back(new_cleanup_target(browser.id, browser.label, kBrowserDetail, CleanupGroup::browser,
                                   browser_folders(b, browser), 0, true, browser.app));
  }
  t.push_back(new_cleanup_target("firefox", "Firefox cache", kBrowserDetail, CleanupGroup::browser,
                                 firefox_folders(b), 0, true, "firefox.exe"));
  t.push_back(
      new_cleanup_target("npm", "npm cache",
                         "Downloaded packages. npm downloads them again when a project needs them.",
                         CleanupGroup::dev, {local("npm-cache\\_cacache")}, 0, false, ""));
  t.push_back(new_cleanup_target(
      "pip", "pip cache", "Downloaded Python packages. pip downloads them again when needed.",
      CleanupGroup::dev, {local("pip\\Cache")}, 0, false, ""));
  t.push_back(new_cleanup_target("yarn", "Yarn cache",
                                 "Downloaded packages. Yarn downloads them again when needed.",
                                 CleanupGroup::dev, {local("Yarn\\Cache")}, 0, false, ""));
  t.push_back(new_cleanup_target(
      "windows_temp", "Windows temporary files",
      "Left behind by Windows and installers. Files from the last two days are kept.",
      CleanupGroup::admin, {platform::path_below(b.windows, "Temp")}, 48, false, ""));
  t.push_back(new_cleanup_target(
      "windows_update", "Old Windows Update downloads",
      "Update files already installed. Anything from the last 10 days "
      "is kept in case an update is still pending.",
      CleanupGroup::admin, {platform::path_below(b.windows, "SoftwareDistribution\\Download")}, 240,
      false, ""));
  t.push_back(new_cleanup_target(
      "delivery_opt", "Delivery Optimization files",
      "Update pieces Windows shares with other PCs. Windows downloads them again if needed.",
      CleanupGroup::admin,
      {platform::path_below(b.windows,
                            "ServiceProfiles\\NetworkService\\AppData\\Local\\Microsoft\\Windows\\"
                            "DeliveryOptimization\\Cache")},
      72, false, ""));
  t.push_back(new_cleanup_target(
      "system_error_reports", "Windows error reports", "Problem reports kept for all users.",
      CleanupGroup::admin,
      {platform::path_below(b.programdata, "Microsoft\\Windows\\WER\\ReportArchive"),
       platform::path_below(b.programdata, "Microsoft\\Windows\\WER\\ReportQueue")},
      0, false, ""));
  return t;
}

// A folder that exists as a folder, not as a link to one; a path that is not
// full would be read against the working folder and never counts.
bool is_existing_folder(const std::string& path) {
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
  return "everyday";
}

bool is_admin_target(const CleanupTarget& t) { return t.group == CleanupGroup::admin; }

CleanupTarget new_cleanup_target(std::string id, std::string label, std::string detail,
                                 CleanupGroup group, std::vector<std::string> paths,
                                 uint64_t min_age_hours, bool default_on, std::string app) {
  CleanupTarget t;
  t.id = std::move(id);
  t.label = std::move(label);
  t.detail = std::move(detail);
  t.group = group;
  t.paths = std::move(paths);
  t.min_age_hours = min_age_hours;
  t.default_on = default_on;
  t.app = std::move(app);
  return t;
}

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
  return std::all_of(target.paths.begin(), target.paths.end(), [](const std::string& path) {
    std::string_view p = path;
    while (!p.empty() && (p.back() == '\\' || p.back() == '/')) p.remove_suffix(1);
    size_t cut = p.find_last_of("\\/");
    std::string last = lower_ascii(cut == std::string_view::npos ? p : p.substr(cut + 1));
    return last.find("temp") != std::string::npos || last.find("tmp") != std::string::npos;
  });
}

std::vector<CleanupTarget> cleanup_targets(const EnvLookup& env) {
  std::vector<CleanupTarget> targets = table(Bases(env));
  for (CleanupTarget& t : targets) std::erase_if(t.paths, std::not_fn(is_existing_folder));
  std::erase_if(targets,
                [](const CleanupTarget& t) { return !user_temp_paths_safe(t) || t.paths.empty(); });
  return targets;
}

std::vector<CleanupTarget> safe_cleanup_targets(const EnvLookup& env) {
  std::vector<CleanupTarget> targets = cleanup_targets(env);
  std::erase_if(targets, [&](const CleanupTarget& t) {
    return !is_admin_target(t) &&
           std::any_of(t.paths.begin(), t.paths.end(),
                       [&](const std::string& p) { return is_protected_path(p, env); });
  });
  return targets;
}

EnvLookup helper_env() {
  return [](const std::string& name) -> std::optional<std::string> {
    if (name == "SystemRoot" || name == "ProgramData") return platform::system_folder_var(name);
    return platform::user_folder_var(name);
  };
}

Json cleanup_target_to_value(const CleanupTarget& t) {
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
