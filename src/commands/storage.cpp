#include "commands/storage.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app_state.h"
#include "base/utf8.h"
#include "core/log.h"
#include "diag/drives.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/path_text.h"
#include "platform/paths.h"
#include "platform/recycle.h"
#include "platform/windows_rules.h"
#include "platform/words.h"
#include "storage/folder_sizes.h"
#include "storage/locations.h"
#include "storage/protect.h"
#include "store/changes.h"

namespace trovik::commands {
namespace {

namespace fs = std::filesystem;

struct Tool {
  std::string_view id;
  std::string_view target;
  std::vector<std::string> extra;
};

constexpr std::string_view kWslConfig = "wslconfig";
constexpr std::string_view kNotepad = "notepad.exe";

const std::vector<Tool>& tools() {
  // Never destroyed: a command may still look a tool up while the process ends.
  static const auto* table = new std::vector<Tool>{
      {"taskmgr", "taskmgr.exe", {}},
      {"taskmgr_startup", "taskmgr.exe", {"/0", "/startup"}},
      {"services", "services.msc", {}},
      {"task_scheduler", "taskschd.msc", {}},
      {"disk_management", "diskmgmt.msc", {}},
      {"reliability", "perfmon.exe", {"/rel"}},
      {"recycle_bin", "shell:RecycleBinFolder", {}},
      {"game_mode", "ms-settings:gaming-gamemode", {}},
      {"apps_settings", "ms-settings:appsfeatures", {}},
      {"windows_update", "ms-settings:windowsupdate", {}},
      {"power_settings", "ms-settings:powersleep", {}},
      {"storage_settings", "ms-settings:storagesense", {}},
      {"startup_settings", "ms-settings:startupapps", {}},
      {"windows_security", "windowsdefender://threat", {}},
      {"display_advanced", "ms-settings:display-advanced", {}},
      {"graphics_settings", "ms-settings:display-advancedgraphics", {}},
      {kWslConfig, kNotepad, {}},
  };
  return *table;
}

const Tool* find_tool(std::string_view id) {
  const auto& table = tools();
  auto it = std::find_if(table.begin(), table.end(), [id](const Tool& t) { return t.id == id; });
  return it == table.end() ? nullptr : &*it;
}

Error could_not_open(std::string_view target, const Error& failure) {
  return with_context("Couldn't open " + platform::tool_name(target) + ": ", failure);
}

Json opened() { return Json{{"ok", true}}; }

// What the move checks of the place an item really is.
bool allowed_place(const std::string& real) { return !storage::is_protected_path(real); }

// The path's text as the recycle command checks it before the move: the
// normalised path to move, or nothing when the command refuses the text.
std::optional<std::string> recyclable_text(const std::string& path) {
  if (!platform::is_absolute_path(path)) return std::nullopt;
  if (platform::kWindowsPaths && !platform::plain_form_keeps_names(path)) return std::nullopt;
  return storage::removable_path(path);
}

// Marks the node and everything below it with "can_recycle": offered where
// the recycle command would check the text and the move the real place.
void mark_recyclable(Json& node, const std::function<bool(const std::string&)>& move_allows) {
  const Json* path = node.contains("path") ? &node["path"] : nullptr;
  std::optional<std::string> target;
  if (path && path->is_string()) target = recyclable_text(path->get_ref<const std::string&>());
  node["can_recycle"] = target && move_allows(*target);
  if (auto children = node.find("children"); children != node.end() && children->is_array()) {
    for (Json& child : *children) mark_recyclable(child, move_allows);
  }
}

// The file is handed to Notepad itself: a profile folder whose name holds
// "&" or "%" would split a command line that cmd.exe reads.
Result<Json> open_wsl_config(const platform::Launcher& launch) {
  // Without a full path the file would be written into, and opened from,
  // whatever folder the program works in.
  std::optional<std::string> profile = platform::get_env("USERPROFILE");
  if (!profile || !platform::is_absolute_path(*profile)) {
    return err("Trovik couldn't find your user folder, so it can't open the WSL settings file.");
  }
  fs::path file = platform::utf8_to_path(*profile) / ".wslconfig";
  std::string path = platform::path_to_utf8(file);
  auto cmd = platform::edit_text_command(path);
  if (!cmd) return could_not_open(kNotepad, cmd.failure());
  std::error_code ec;
  auto status = fs::status(file, ec);
  if (ec || status.type() == fs::file_type::not_found) {
    (void)platform::write_whole_file(file, kDefaultWslConfig);
  }
  auto started = launch(*cmd, false);
  if (!started) return could_not_open(kNotepad, started.failure());
  return opened();
}

// What the opener said when it failed, for whoever reads the log.
void log_opener_failure(const platform::ChildCommand& cmd, const platform::ChildOutput& run) {
  constexpr size_t kMaxSaid = 8192;
  std::string said = lossy_utf8(run.err + run.out);
  if (said.size() > kMaxSaid) said = lossy_utf8(said.substr(0, kMaxSaid)) + " …";
  std::string how = run.timed_out
                        ? "did not end within " + std::to_string(cmd.time_limit_ms / 1000) + " s"
                        : "ended with code " + std::to_string(run.exit_code);
  core::write_log("ERROR", cmd.program + " " + (cmd.args.empty() ? "" : cmd.args[0]) + " " + how +
                               ": " + std::string(trim_unicode(said)));
}

}  // namespace

Result<Json> opener_not_started(const platform::ChildCommand& cmd, const Error& failure,
                                platform::OpenerUse use) {
  auto said = platform::opener_missing_text(use);
  if (!said) return failure;
  core::write_log("ERROR", cmd.program + " couldn't start: " + failure.message);
  return err(std::move(*said));
}

namespace {

Result<Json> start_tool(const Tool& tool, const platform::Launcher& launch) {
  auto cmd = platform::start_tool_command(tool.target, tool.extra);
  if (!cmd) return could_not_open(tool.target, cmd.failure());
  auto run = launch(*cmd, true);
  if (!run) {
    // No opener at all is no file manager to show it either.
    if (auto said = platform::opener_failure_text(tool.target)) {
      core::write_log("ERROR", cmd->program + " " + (cmd->args.empty() ? "" : cmd->args[0]) +
                                   " couldn't start: " + run.error());
      return err(std::move(*said));
    }
    return could_not_open(tool.target, run.failure());
  }
  if (run->exit_code != 0 || run->timed_out) {
    if (auto said = platform::opener_failure_text(tool.target)) {
      log_opener_failure(*cmd, *run);
      return err(std::move(*said));
    }
    std::string errors = lossy_utf8(run->err);
    std::string_view said = trim_unicode(errors);
    if (!said.empty()) return err(std::string(said));
    return err(std::string(platform::kSystemWords.opener) + " couldn't open " +
               platform::tool_name(tool.target) + ".");
  }
  return opened();
}

}  // namespace

Result<Json> open_tool(const std::string& which, const platform::Launcher& launch) {
  const Tool* tool = find_tool(which);
  if (!tool) return err("Unknown tool");
  if (tool->id == kWslConfig) return open_wsl_config(launch);
  return start_tool(*tool, launch);
}

Result<Json> open_path(const std::string& path, bool select, const platform::Launcher& launch) {
  std::string unquoted = path;
  std::erase(unquoted, '"');
  const platform::ChildCommand cmd = platform::show_path_command(unquoted, select);
  auto started = launch(cmd, false);
  if (!started) return opener_not_started(cmd, started.failure(), platform::OpenerUse::path);
  return opened();
}

Json storage(const AppState& state) {
  Json facts = *state.system_facts->lock();
  auto drives = diag::list_drives(facts);
  const storage::EnvLookup env = storage::user_env();
  Json locations = Json::array();
  for (const storage::StorageLocation& row : storage::measure_rows(storage::storage_rows(env))) {
    locations.push_back(storage::storage_location_to_value(row));
  }
  return Json{{"disks", diag::drives_to_value(drives)},
              {"home", storage::storage_home(env)},
              {"locations", std::move(locations)}};
}

Result<Json> folder_map(const std::string& path, const std::atomic<bool>* caller_gone) {
  auto answer = storage::scan_folder(path, caller_gone);
  if (!answer) return answer;
  // A button that every press would refuse is better not offered: mapping
  // /etc would otherwise show a Recycle button on each of its entries.
  if (auto root = answer->find("root"); root != answer->end()) {
    mark_recyclable(*root, platform::recycle_check(allowed_place));
  }
  return answer;
}

Result<Json> recycle(const AppState& state, const std::string& path) {
  if (!platform::is_absolute_path(path)) return err(std::string(storage::kRecycleRefusal));
  // The normalised text would name another item then ("name." reads as
  // "name", "nul" as a device), and the shell takes no "\\?\" path that
  // keeps the name.
  if (platform::kWindowsPaths && !platform::plain_form_keeps_names(path)) {
    return storage::recycle_name_refusal();
  }
  auto target = storage::removable_path(path);
  if (!target) return err(std::string(storage::kRecycleRefusal));
  // The text is checked first for its own answer; the place it really is
  // (links above it resolved) is checked again by the move.
  auto moved = platform::move_to_recycle_bin(*target, allowed_place);
  if (moved.refused) return err(storage::recycle_refusal(moved));
  if (auto failed = storage::recycle_failure(moved)) return *failed;
  // The log names what went: a link above the item may have led elsewhere
  // than its text says.
  const std::string& went = moved.moved.empty() ? *target : moved.moved;
  record_change(
      state, store::ChangeKind::recycle,
      "Moved " + storage::node_name(went) + " to the " + std::string(platform::kSystemWords.bin),
      Json{{"path", went}});
  return Json{{"ok", true}};
}

}  // namespace trovik::commands
