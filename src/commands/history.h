// Bodies of the history commands: get_history, clear_history and
// export_history.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "history/export.h"

namespace trovik {
struct AppState;
}  // namespace trovik

namespace trovik::logic {
struct MonitorState;
}  // namespace trovik::logic

namespace trovik::commands {

// The tip for the game being played, as its JSON object; null when there is
// none. Read under the monitor lock.
Json game_tip_value(const logic::MonitorState& monitor);

using GameTipValue = Json (*)(const logic::MonitorState& monitor);

// The history answer at `now`: the chart of the range, every episode, the one
// under way, the suggestions, the settings, game boost and the game tip.
// Takes the settings, boost, monitor and history locks one at a time, in that
// order. The value comes written as text already (dump_compact gives it).
// Never fails.
Json build_history_view(const AppState& state, std::string_view range, uint64_t now,
                        GameTipValue tip = game_tip_value);

// get_history: the answer at the present time.
Json get_history(const AppState& state, const std::string& range);

// Empties the history store, applies the settings to it again and saves the
// state file; {"ok": true}.
Json clear_history(const AppState& state);

// Where exports go: the user's download folder, else the data folder.
std::filesystem::path export_folder();

// Writes the file into the folder (made when missing) under its own name,
// replacing the day's earlier export of that kind in one step; the path it
// was written to.
Result<std::filesystem::path> save_export(const std::filesystem::path& folder,
                                          const history::ExportFile& file);

// export_history at `now` into `folder`: {"path": the file written}.
Result<Json> export_history(const AppState& state, std::string_view format, uint64_t now,
                            const std::filesystem::path& folder);

// export_history at the present time into the export folder.
Result<Json> export_history(const AppState& state, const std::string& format);

}  // namespace trovik::commands
