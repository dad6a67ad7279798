// Undoing a change of the change log: the entry's undo value replayed through
// the writer that made the change.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "store/app_registry.h"
#include "store/state.h"

namespace trovik {
struct AppState;
}  // namespace trovik

namespace trovik::commands {

// Writes a program's graphics preference (the writer of the graphics
// settings), passed in so the undo needs no graphics code of its own.
using GpuPrefWriter = std::function<store::RegStatus(std::string_view exe, uint32_t pref)>;

// Why an entry's Undo cannot work while a later change of the same item (not
// undone) is in effect: undoing it would put back what that change undid.
// undo_change refuses with it, and the change list tells the page.
inline constexpr std::string_view kReplacedChange =
    "A later change replaced this one. Undo that one instead.";

// For each entry of the log (oldest first, as it is kept), whether such a
// later change replaced it. Windows compares the items' registry names and
// paths without case, as the registry and the file system do.
std::vector<bool> replaced_changes(const std::vector<store::Change>& log);

// {"ok": true}, or {"error", "ok": false}; fails with a message for a missing
// entry, one already undone, one that a later change of the same item
// (not undone) replaced, a kind that can't be undone and a startup location
// that is not accepted. An entry is marked undone, and the state
// saved, only when the replay worked. Undos run one at a time, so two undos
// of one entry never both replay.
Result<Json> undo_change(const AppState& state, uint64_t id, const GpuPrefWriter& write_pref);

}  // namespace trovik::commands
