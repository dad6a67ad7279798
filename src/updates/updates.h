// Updates. (Filled in by the updates module.)
#pragma once

#include <string>

namespace trovik {

struct UpdateInfo {
  std::string version;
  std::string notes;
  std::string date;
};

}  // namespace trovik
