#include "commands/startup_items.h"

#include <algorithm>
#include <array>
#include <exception>

#include "admin/admin.h"
#include "app_state.h"
#include "core/log.h"
#include "core/runtime.h"
#include "logic/classify.h"
#include "platform/clock.h"
#include "store/changes.h"
#include "winps/winps.h"

namespace trovik::commands {
namespace {

// What one scan left: the script's result, or that it panicked.
struct ScanOutcome {
  bool crashed = false;
  Result<Json> result = Json();
};

struct ScanDef {
  std::string_view script;
  std::string_view crashed;  // the command's failure when the scan panicked
  bool required;             // a failed script fails the command (else null)
};

constexpr std::array<ScanDef, 3> kScans = {{
    {"startup", "startup scan crashed", true},
    {"services", "services scan crashed", false},
    {"tasks", "tasks scan crashed", false},
}};

std::array<ScanOutcome, kScans.size()> run_scans() {
  std::array<ScanOutcome, kScans.size()> outcomes;
  core::Panics panics = core::fan_out(kScans.size(), [&outcomes](size_t i) {
    outcomes[i].result = scan_startup_script(kScans[i].script);
  });
  // Every scan that panicked is a crash of its own; scan_scripts turns the
  // first it looks at into the command's failure.
  for (size_t i = 0; i < kScans.size(); ++i) {
    if (!panics[i]) continue;
    core::handle_panic(panics[i]);
    outcomes[i].crashed = true;
  }
  return outcomes;
}

// The app group whose key, up to its first ":", is the program's stem.
const logic::AppGroup* running_app(const std::vector<logic::AppGroup>& groups,
                                   const std::string& exe) {
  std::string stem = logic::exe_stem(exe);
  for (const logic::AppGroup& g : groups) {
    if (std::string_view(g.key).substr(0, g.key.find(':')) == stem) return &g;
  }
  return nullptr;
}

void add_running_loads(Json& items, const std::vector<logic::AppGroup>& groups) {
  if (!items.is_array()) return;
  for (Json& item : items) {
    if (!item.is_object()) continue;
    std::string exe = json_text(item, "exe");
    if (exe.empty()) continue;
    if (const logic::AppGroup* app = running_app(groups, exe)) {
      item["runningMem"] = app->mem;
      item["runningCpu"] = json_f32(app->cpu);
    }
  }
}

bool same_location(const Json& item, const std::string& root, const std::string& sub,
                   const std::string& name) {
  if (!item.is_object()) return false;
  for (auto [key, want] : {std::pair{"root", &root}, {"sub", &sub}, {"valueName", &name}}) {
    auto it = item.find(key);
    if (it == item.end() || !it->is_string() || it->get_ref<const std::string&>() != *want) {
      return false;
    }
  }
  return true;
}

Json refused(std::string error) { return Json{{"error", std::move(error)}, {"ok", false}}; }

Json done() { return Json{{"ok", true}}; }

}  // namespace

Result<Json> scan_startup_script(std::string_view name) { return winps::run_script(name); }

namespace {

// The items, services and tasks, as the three scripts give them.
Result<std::array<Json, kScans.size()>> scan_scripts() {
  auto outcomes = run_scans();
  std::array<Json, kScans.size()> values;
  for (size_t i = 0; i < kScans.size(); ++i) {
    if (outcomes[i].crashed) return err(std::string(kScans[i].crashed));
    if (outcomes[i].result) {
      values[i] = std::move(*outcomes[i].result);
    } else if (kScans[i].required) {
      return outcomes[i].result.failure();
    }
  }
  return values;
}

// The autostart entries as the items; no services or tasks.
Result<std::array<Json, kScans.size()>> scan_autostart() {
  auto items = platform::autostart_items();
  if (!items) return err("This system keeps no autostart entries.");
  return std::array<Json, kScans.size()>{std::move(*items), nullptr, nullptr};
}

// An autostart item's location: the root, sub and file name it is listed with.
bool autostart_location(const std::string& root, const std::string& sub, const std::string& name) {
  return platform::kStartupSource == platform::StartupSource::autostart &&
         root == platform::kAutostartRoot && sub == platform::kAutostartSub &&
         platform::is_autostart_name(name);
}

}  // namespace

Result<Json> startup(const AppState& state, platform::StartupSource source) {
  auto scanned = source == platform::StartupSource::autostart ? scan_autostart() : scan_scripts();
  if (!scanned) return scanned.failure();
  std::array<Json, kScans.size()>& values = *scanned;
  *state.startup_items->lock() = values[0];

  auto monitor = state.monitor->lock();
  add_running_loads(values[0], monitor->groups);
  Json out = Json::object();
  out["items"] = std::move(values[0]);
  out["services"] = std::move(values[1]);
  out["tasks"] = std::move(values[2]);
  return out;
}

store::RegStatus set_startup_approved(bool machine, std::string_view sub, std::string_view name,
                                      bool enable) {
  auto value = admin::startup_approved_value(enable, platform::system_time_filetime());
  return store::reg_set_value(
      machine ? platform::RegRoot::LocalMachine : platform::RegRoot::CurrentUser,
      admin::startup_approved_key(sub), name, store::kRegBinary, value);
}

namespace {

// What a direct switch does when Windows denies access.
enum class WhenDenied {
  answer,   // answers "needs_admin": the page asks before it elevates
  elevate,  // goes through the elevated helper at once
};

// Whether the switch that turned the entry off added its Hidden key: the
// newest change of the item in the log, a switch off not undone, says so.
bool off_added_hidden(const AppState& state, const std::string& root, const std::string& sub,
                      const std::string& name) {
  auto changes = state.changes->lock();
  for (auto it = changes->rbegin(); it != changes->rend(); ++it) {
    if (store::change_kind_from_text(it->kind) != store::ChangeKind::startup ||
        json_text(it->undo, "root") != root || json_text(it->undo, "sub") != sub ||
        json_text(it->undo, "name") != name) {
      continue;
    }
    const Json* on = json_member(it->undo, "enable");
    const Json* drop = json_member(it->undo, "drop_hidden");
    return !it->undone && on && *on == true && drop && *drop == true;
  }
  return false;
}

bool cache_lists(const AppState& state, const std::string& root, const std::string& sub,
                 const std::string& name) {
  auto items = state.startup_items->lock();
  return items->is_array() && std::any_of(items->begin(), items->end(), [&](const Json& item) {
           return same_location(item, root, sub, name);
         });
}

Result<Json> switch_startup(const AppState& state, const std::string& root, const std::string& sub,
                            const std::string& name, bool enable, WhenDenied when_denied,
                            platform::AutostartSwitch how = {}) {
  if (root == platform::kAutostartRoot) {
    if (!autostart_location(root, sub, name)) return err("Unknown startup item.");
    // Switched back on, the entry is as it was before the switch off: a
    // Hidden key that switch added goes again.
    if (enable && !how.drop_hidden) how.drop_hidden = off_added_hidden(state, root, sub, name);
    auto switched = platform::switch_autostart_entry(name, enable, how);
    if (!switched) return refused(switched.error());
    // The change is titled with the entry's Name, as the Startup view shows
    // it, also before the first listing (the warm-up's) has filled the cache.
    if (!cache_lists(state, root, sub, name)) {
      if (auto listed = platform::autostart_items()) *state.startup_items->lock() = *listed;
    }
    record_startup_change(state, root, sub, name, enable, switched->added_hidden);
    return done();
  }
  if (auto checked = admin::check_startup_location(root, sub, name); !checked) {
    return checked.failure();
  }
  if (auto written = set_startup_approved(root == "HKLM:", sub, name, enable); !written) {
    if (written.error_code() != ErrorCode::needs_admin) return refused(written.error());
    if (when_denied == WhenDenied::elevate) {
      return toggle_startup_admin(state, root, sub, name, enable);
    }
    return refused("needs_admin");
  }
  record_startup_change(state, root, sub, name, enable);
  return done();
}

}  // namespace

Result<Json> toggle_startup(const AppState& state, const std::string& root, const std::string& sub,
                            const std::string& name, bool enable) {
  return switch_startup(state, root, sub, name, enable, WhenDenied::answer);
}

Result<Json> toggle_startup_or_elevate(const AppState& state, const std::string& root,
                                       const std::string& sub, const std::string& name, bool enable,
                                       bool drop_hidden) {
  return switch_startup(state, root, sub, name, enable, WhenDenied::elevate,
                        {.drop_hidden = drop_hidden, .undo = true});
}

Result<Json> toggle_startup_admin(const AppState& state, const std::string& root,
                                  const std::string& sub, const std::string& name, bool enable) {
  if (auto checked = admin::check_startup_location(root, sub, name); !checked) {
    return checked.failure();
  }
  auto code = admin::log_admin_error(
      admin::run_admin_helper(admin::admin_startup_params(root, sub, name, enable)));
  if (!code) return refused(code.error());
  if (*code != admin::kStartupWritten) {
    return refused("The change didn't apply (code " + std::to_string(*code) + ").");
  }
  record_startup_change(state, root, sub, name, enable);
  return done();
}

void record_startup_change(const AppState& state, const std::string& root, const std::string& sub,
                           const std::string& name, bool enable, bool added_hidden) {
  {
    auto items = state.startup_items->lock();
    if (items->is_array()) {
      for (Json& item : *items) {
        if (same_location(item, root, sub, name)) item["enabled"] = enable;
      }
    }
  }
  std::string shown = name;
  {
    auto items = state.startup_items->lock();
    if (items->is_array()) {
      for (const Json& item : *items) {
        if (!same_location(item, root, sub, name)) continue;
        auto label = item.find("name");
        if (label != item.end() && label->is_string()) shown = label->get<std::string>();
        break;
      }
    }
  }
  std::string title = std::string(enable ? "Turned on " : "Turned off ") + shown + " at sign-in";
  Json undo = {{"enable", !enable}, {"name", name}, {"root", root}, {"sub", sub}};
  if (added_hidden) undo["drop_hidden"] = true;
  record_change(state, store::ChangeKind::startup, std::move(title), std::move(undo));
}

}  // namespace trovik::commands
