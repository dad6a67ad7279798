#include "commands/apps.h"

#include <algorithm>
#include <chrono>
#include <span>
#include <thread>

#include "admin/admin.h"
#include "app_state.h"
#include "base/json_writer.h"
#include "platform/process_info.h"
#include "platform/terminate.h"
#include "platform/words.h"
#include "store/changes.h"

namespace trovik::commands {
namespace {

constexpr size_t kSeriesLength = 40;
constexpr uint32_t kLowestEndablePid = 5;
// What taskkill /F leaves as the exit code of a process it ends.
constexpr uint32_t kEndedExitCode = 1;
// Time for the ended processes to vanish before the survivors are counted.
constexpr auto kSettleTime = std::chrono::milliseconds(700);
// Why a process of the program's own row is not ended.
constexpr std::string_view kOwnRow = "That's Trovik itself.";

bool holds(const logic::AppGroup& group, uint32_t pid) {
  return std::find(group.pids.begin(), group.pids.end(), pid) != group.pids.end();
}

bool belongs_to_system_app(const std::vector<logic::AppGroup>& groups, uint32_t pid) {
  return std::any_of(groups.begin(), groups.end(), [pid](const logic::AppGroup& g) {
    return g.kind == logic::AppKind::system && holds(g, pid);
  });
}

// This program, or a process of its window's view: they share its group.
bool is_own_process(const std::vector<logic::AppGroup>& groups, uint32_t pid) {
  const uint32_t self = platform::current_pid();
  if (pid == self) return true;
  return std::any_of(groups.begin(), groups.end(),
                     [&](const logic::AppGroup& g) { return holds(g, self) && holds(g, pid); });
}

Json id_list(const std::vector<uint32_t>& pids) {
  Json list = Json::array();
  for (uint32_t pid : pids) list.push_back(pid);
  return list;
}

}  // namespace

AppList copy_app_list(const logic::MonitorState& monitor) {
  AppList list;
  list.groups = logic::clone_app_groups(monitor.groups);
  const auto& ring = monitor.snapshots;
  const size_t skip = ring.size() > kSeriesLength ? ring.size() - kSeriesLength : 0;
  list.series_length = ring.size() - skip;
  list.series.reserve(list.groups.size() * list.series_length);
  for (const logic::AppGroup& group : list.groups) {
    for (auto it = ring.begin() + static_cast<ptrdiff_t>(skip); it != ring.end(); ++it) {
      const logic::AppLoad* load = logic::find_app_load(*it, group.key);
      list.series.push_back(load ? load->cpu : 0.0f);
    }
  }
  list.mem_total = monitor.system.memory.total;
  list.ncpu = monitor.cpu_count;
  return list;
}

std::string app_list_text(const AppList& list) {
  // End is offered where end_group would not refuse it outright: not for a
  // part of Windows, nor for the app that holds this program.
  const uint32_t self = platform::current_pid();
  size_t size = 64;
  for (const logic::AppGroup& group : list.groups)
    size += logic::app_group_text_size(group, list.series_length);
  std::string text;
  text.reserve(size);
  JsonWriter out(text);
  out.begin_object();
  out.key("groups").begin_array();
  const std::span<const float> series(list.series);
  for (size_t i = 0; i < list.groups.size(); ++i) {
    const logic::AppGroup& group = list.groups[i];
    logic::write_app_group(out, group, series.subspan(i * list.series_length, list.series_length),
                           group.kind != logic::AppKind::system && !holds(group, self));
  }
  out.end_array();
  out.key("memTotal").value(list.mem_total);
  out.key("ncpu").value(list.ncpu);
  out.end_object();
  return text;
}

std::string apps_text(const AppState& state) {
  return app_list_text(copy_app_list(*state.monitor->lock()));
}

Json apps_answer(const AppState& state) { return prewritten_json(apps_text(state)); }

Json apps(const AppState& state) { return Json::parse(apps_text(state)); }

std::optional<platform::ListedProcess> endable_process(const logic::SystemInfo& table,
                                                       uint32_t pid) {
  if (pid < kLowestEndablePid || pid == platform::current_pid()) return std::nullopt;
  const logic::ProcessRecord* known = logic::find_process(table, pid);
  if (!known) return std::nullopt;
  return platform::ListedProcess{pid, known->entry.start_time};
}

bool end_listed_process(const platform::ListedProcess& listed) {
  // The table may be seconds old: an id that a new process took since then
  // must not end that process.
  return platform::end_listed(listed, kEndedExitCode);
}

Json end_process(const AppState& state, uint32_t pid) {
  std::optional<platform::ListedProcess> listed;
  {
    auto monitor = state.monitor->lock();
    if (is_own_process(monitor->groups, pid)) return Json{{"error", kOwnRow}, {"ok", false}};
    listed = endable_process(monitor->system, pid);
  }
  return Json{{"ok", listed && end_listed_process(*listed)}};
}

Result<Json> end_group(const AppState& state, const std::string& key) {
  std::vector<uint32_t> pids;
  std::vector<platform::ListedProcess> endable;
  std::string name;
  {
    auto monitor = state.monitor->lock();
    const auto& groups = monitor->groups;
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&key](const logic::AppGroup& g) { return g.key == key; });
    if (group == groups.end()) return err("That app isn't running any more.");
    if (group->kind == logic::AppKind::system) {
      return err(std::string(platform::kSystemWords.system_app));
    }
    if (holds(*group, platform::current_pid())) return err(std::string(kOwnRow));
    // Ended outside the lock: a large app would hold up sampling meanwhile.
    for (auto pid = group->pids.rbegin(); pid != group->pids.rend(); ++pid) {
      if (auto listed = endable_process(monitor->system, *pid)) endable.push_back(*listed);
    }
    pids = group->pids;
    name = group->name;
  }
  uint64_t killed = 0;
  for (const auto& listed : endable) {
    if (end_listed_process(listed)) ++killed;
  }
  record_change(state, store::ChangeKind::end_app, "Ended " + name, nullptr);
  std::this_thread::sleep_for(kSettleTime);
  Json out = Json::object();
  out["killed"] = killed;
  out["remaining"] = id_list(platform::still_running(pids));
  out["total"] = pids.size();
  return out;
}

Result<Json> end_pids_admin(const AppState& state, const std::vector<uint32_t>& pids) {
  std::vector<platform::ListedProcess> listed;
  {
    auto monitor = state.monitor->lock();
    const uint32_t self = platform::current_pid();
    for (uint32_t pid : pids) {
      if (pid < kLowestEndablePid || pid == self || belongs_to_system_app(monitor->groups, pid)) {
        return err(std::string(platform::kSystemWords.system_process));
      }
      if (is_own_process(monitor->groups, pid)) return err(std::string(kOwnRow));
      if (const logic::ProcessRecord* known = logic::find_process(monitor->system, pid)) {
        listed.push_back({pid, known->entry.start_time});
      }
    }
  }
  if (pids.empty()) return Json{{"ok", true}, {"remaining", Json::array()}};
  // Only processes the table lists can be ended (the helper ends an id only
  // with its listed start time): with none, there is nothing to ask
  // administrator rights for.
  if (!listed.empty()) {
    std::vector<uint32_t> listed_ids;
    for (const auto& p : listed) listed_ids.push_back(p.pid);
    // The prompt may stay open for minutes: the listed processes are held so
    // that no new process gets one of their ids meanwhile, and the helper is
    // told their start times.
    platform::ProcessHold hold(listed);
    auto helper = admin::log_admin_error(
        admin::run_admin_helper(admin::admin_kill_params(listed_ids, listed)));
    if (!helper) {
      return Json{{"error", helper.error()}, {"ok", false}, {"remaining", id_list(pids)}};
    }
  }
  std::vector<uint32_t> remaining = platform::still_running(pids);
  return Json{{"ok", remaining.empty()}, {"remaining", id_list(remaining)}};
}

}  // namespace trovik::commands
