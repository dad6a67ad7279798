// A value fetched now and then (a script's result, say), kept with the time it
// was fetched.
#pragma once

#include <cstdint>

#include "base/json.h"

namespace trovik {

// 0 as the time means never fetched.
struct CachedValue {
  uint64_t fetched_at = 0;
  Json value;
};

}  // namespace trovik
