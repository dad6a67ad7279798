// Updates as the program sees them: what the last check found, the status
// answer, and the three update commands.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"

namespace trovik::updates {

struct UpdateInfo {
  std::string version;
  std::string notes;
  std::string date;  // empty when the release has no date
};

}  // namespace trovik::updates
