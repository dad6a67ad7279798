// Game boost: while a game runs, the other busy ordinary apps run at below
// normal priority; each goes back to what it had once the game ends or the
// feature is switched off. Callers hold the boost lock for the whole call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "logic/app_group.h"
#include "platform/priority.h"

namespace trovik::boost {

// One process game boost asked to lower.
struct BoostedProc {
  uint32_t pid = 0;
  std::string app;  // display name of its app group when it was lowered
  // Set once it was lowered: ids are reused, so the process is only put back
  // while its start time still matches, and then to the class it had.
  bool lowered = false;
  uint64_t start_time = 0;
  platform::PriorityClass priority = platform::PriorityClass::normal;
  bool restore_failed = false;  // a restore was refused (and logged) once

  bool operator==(const BoostedProc&) const = default;
};

struct BoostState {
  std::vector<BoostedProc> boosted;  // in the order they were lowered
  std::optional<std::string> game;   // display name of the game being boosted
  // Whether this system lets boost lower apps (and put them back), as the
  // last application found it; without that right a game alone is no boost.
  bool can_lower = true;
};

// Applies the feature for this moment: with a qualifying game and `enabled`,
// lowers the busy ordinary apps not lowered yet; otherwise restores.
void apply_game_boost(BoostState& boost, const std::vector<logic::AppGroup>& groups, bool enabled,
                      platform::PriorityControl& control = platform::system_priority_control());

// Puts every lowered process that still runs back to its own class and
// forgets them and the game; one whose restore failed stays listed for the
// next restore.
void restore_game_boost(BoostState& boost,
                        platform::PriorityControl& control = platform::system_priority_control());

// Lowering: notes each process's start time and class and moves it to below
// normal; one already at below normal or idle, or one whose class could not
// be given back, is left alone. Restoring: puts
// each process that was lowered and is still the same one back to its class.
// Processes that cannot be read or changed are skipped without a message.
void set_boost_priority(std::vector<BoostedProc>& procs, bool lower,
                        platform::PriorityControl& control = platform::system_priority_control());

}  // namespace trovik::boost
