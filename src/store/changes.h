// The change log: what the program changed on the PC, newest last.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "store/state.h"

namespace trovik::store {

inline constexpr size_t kMaxChanges = 200;

// What sort of change an entry records. The log keeps the kind as its text,
// so an entry of a kind this build does not know reads back as it was.
enum class ChangeKind { end_app, gpu_pref, startup, cleanup, uninstall, recycle };

// The kind's text in the log and the answers ("end_app", "gpu_pref", ...).
std::string_view to_text(ChangeKind kind);
// The kind a logged text names; none for a text no kind has.
std::optional<ChangeKind> change_kind_from_text(std::string_view text);

// Appends a change made at `now` (seconds) with the next id (above every id in
// the log and above the clock in milliseconds) and keeps the newest 200.
void append_change(std::vector<Change>& log, uint64_t now, std::string kind, std::string title,
                   Json undo);

// One entry with its six keys.
Json change_to_value(const Change& change);

}  // namespace trovik::store
