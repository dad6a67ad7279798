#include "commands/history.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "app_state.h"
#include "core/log.h"
#include "gpu/game_tip.h"
#include "history/view.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/process_info.h"
#include "store/settings.h"

namespace trovik::commands {
namespace {

namespace fs = std::filesystem;

// Only processes that were really lowered are listed: one the system would
// not lower (on Linux an ordinary user may not raise a priority back, so
// boost leaves it alone) stays listed for bookkeeping but is no boost. Boost
// is active while something stays lowered, or while a game runs on a system
// that lets it lower apps (nothing may be busy enough yet).
Json boost_value(const boost::BoostState& boost) {
  std::vector<std::string> apps;
  for (const boost::BoostedProc& p : boost.boosted) {
    if (p.lowered) apps.push_back(p.app);
  }
  std::sort(apps.begin(), apps.end());
  apps.erase(std::unique(apps.begin(), apps.end()), apps.end());
  const bool active = !apps.empty() || (boost.game && boost.can_lower);
  return Json{{"active", active},
              {"game", boost.game ? Json(*boost.game) : Json(nullptr)},
              {"apps", std::move(apps)}};
}

Error save_error(const fs::path& folder, const Error& failure) {
  core::write_log("ERROR",
                  "export into " + platform::path_to_utf8(folder) + ": " + failure.message);
  return with_context("Couldn't save the file: ", failure);
}

}  // namespace

Json game_tip_value(const logic::MonitorState& monitor) {
  return gpu::game_tip_to_value(
      gpu::build_game_tip(monitor, store::sample_interval_ms.load(std::memory_order_relaxed)));
}

Json build_history_view(const AppState& state, std::string_view range, uint64_t now,
                        GameTipValue tip) {
  const store::Settings settings = state.settings->snapshot();
  const Json boost = boost_value(*state.boost->lock());
  const Json verdict = tip(*state.monitor->lock());
  // Hundreds of kilobytes for a full history: written as text straight away.
  auto history = state.history->lock();
  return prewritten_json(
      history::write_history_view(*history, settings, boost, verdict, range, now));
}

Json get_history(const AppState& state, const std::string& range) {
  return build_history_view(state, range, core::unix_now());
}

Json clear_history(const AppState& state) {
  *state.history->lock() = history::HistoryStore{};
  // The user's retention and alert thresholds go back into the new store.
  apply_settings(state, nullptr);
  save_state(state);
  return Json{{"ok", true}};
}

fs::path export_folder() { return platform::downloads_dir().value_or(core::data_dir()); }

Result<fs::path> save_export(const fs::path& folder, const history::ExportFile& file) {
  platform::create_private_dirs(folder);  // a failure shows in the write
  const fs::path target = folder / platform::utf8_to_path(file.name);
  // Written whole before it takes the name: a failed export leaves the
  // day's earlier file as it was. The move replaces a link, never its target.
  auto saved = platform::write_file_atomically(target, file.bytes);
  if (saved) return target;
  return save_error(folder, saved.failure());
}

Result<Json> export_history(const AppState& state, std::string_view format, uint64_t now,
                            const fs::path& folder) {
  std::vector<store::Minute> minutes;
  std::vector<store::Episode> episodes;
  {
    auto history = state.history->lock();
    minutes.assign(history->minutes.begin(), history->minutes.end());
    episodes = history->episodes;
  }
  Result<fs::path> path =
      save_export(folder, history::history_export(format, minutes, episodes, now));
  if (!path) return path.failure();
  return Json{{"path", platform::path_to_utf8(*path)}};
}

Result<Json> export_history(const AppState& state, const std::string& format) {
  return export_history(state, format, core::unix_now(), export_folder());
}

}  // namespace trovik::commands
