// The change log: what the program changed on the PC, newest last.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "store/state.h"

namespace trovik::store {

inline constexpr size_t kMaxChanges = 200;

// Appends a change made at `now` (seconds) with the next id (above every id in
// the log and above the clock in milliseconds) and keeps the newest 200.
void append_change(std::vector<Change>& log, uint64_t now, std::string kind, std::string title,
                   Json undo);

// One entry with its six keys.
Json change_to_value(const Change& change);

}  // namespace trovik::store
