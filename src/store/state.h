// The records kept in the state file. (Filled in by the state-file module.)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace trovik {

struct Change {
  uint64_t id = 0;
  uint64_t ts = 0;
  std::string kind;
  std::string title;
  Json undo;
  bool undone = false;
};

struct Notes {
  uint64_t last_weekly = 0;
  uint64_t last_update_check = 0;
};

}  // namespace trovik
