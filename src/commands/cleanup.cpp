/*
 * Measures what cleanup targets would free and cleans the picked ones. Both commands build the
 * target list anew and compare each target's program with the process names of the monitor's last
 * pass. The scan only marks the busy targets, while the run hands the check to run_cleanup as a
 * function. The names are a copy, so the monitor's lock is not held during the disk work.
 */
#include "commands/cleanup.h"

#include "admin/admin.h"
#include "app_state.h"
#include "base/utf8.h"
#include "platform/clock.h"
#include "storage/cleanup_targets.h"
#include "storage/locations.h"

namespace trovik::commands {

std::set<std::string> running_app_names(const SharedPtr<logic::MonitorState>& monitor) {
  std::vector<std::string> names;
  {
    auto guard = monitor->lock();
    names.reserve(guard->proc_samples.size());
    for (const logic::ProcessSample& p : guard->proc_samples) names.push_back(p.name);
  }
  // Lowering and sorting wait until the lock is released. The set drops duplicates: "App.exe" and
  // "app.exe" become one name.
  std::set<std::string> out;
  for (const std::string& name : names) out.insert(lower_ascii(name));
  return out;
}

namespace {

// Processes that are the app too under another name (Debian's Firefox).
constexpr std::pair<std::string_view, std::string_view> kOtherProcessNames[] = {
    {"firefox.exe", "firefox-esr"},
};

}  // namespace

// The target's app must be lower case like the names, since the comparison is exact. For
// "firefox.exe" a running "firefox.exe", "firefox-esr" or "firefox" counts; a target without an
// app is never busy.
bool target_busy(const storage::CleanupTarget& target, const std::set<std::string>& names) {
  if (target.app.empty()) return false;
  if (names.contains(target.app)) return true;
  for (const auto& [app, other] : kOtherProcessNames) {
    if (target.app == app && names.contains(std::string(other))) return true;
  }
  std::string_view stem = target.app;
  if (!stem.ends_with(".exe")) return false;
  stem.remove_suffix(4);
  return names.contains(std::string(stem));
}

Json cleanup_scan_answer(const std::vector<storage::CleanupTarget>& items,
                         const std::set<std::string>& names) {
  Json busy = Json::array();
  Json values = Json::array();
  for (const storage::CleanupTarget& t : items) {
    if (target_busy(t, names)) busy.push_back(t.id);
    values.push_back(storage::cleanup_target_to_value(t));
  }
  return Json{{"busy", std::move(busy)}, {"items", std::move(values)}};
}

Result<uint32_t> elevated_cleanup(const std::vector<std::string>& ids) {
  return admin::log_admin_error(admin::run_admin_helper(admin::admin_cleanup_params(ids)));
}

Json cleanup_scan(const AppState& state) {
  auto targets = storage::safe_cleanup_targets(storage::user_env());
  const uint64_t now = platform::system_time_filetime();
  auto items = storage::scan_cleanup(std::move(targets), now, storage::system_recycle_bin());
  // The names are read after the measuring, so the busy marks come from the newest pass.
  return cleanup_scan_answer(items, running_app_names(state.monitor));
}

Json cleanup_run(const AppState& state, const std::vector<std::string>& ids) {
  auto targets = storage::safe_cleanup_targets(storage::user_env());
  const std::set<std::string> names = running_app_names(state.monitor);
  const uint64_t now = platform::system_time_filetime();
  storage::CleanupRun run = storage::run_cleanup(
      targets, ids, now, [&](const storage::CleanupTarget& t) { return target_busy(t, names); },
      storage::system_recycle_bin(), elevated_cleanup);
  if (run.freed > 0) {
    record_change(state, store::ChangeKind::cleanup, storage::cleanup_change_title(run), Json());
  }
  return storage::cleanup_run_to_value(run);
}

}  // namespace trovik::commands
