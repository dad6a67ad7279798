// The user's settings. (Filled in by the settings module.)
#pragma once

#include <cstdint>
#include <string>

namespace trovik {

struct Settings {};

}  // namespace trovik
