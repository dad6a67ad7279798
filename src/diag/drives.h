// The PC's drives as the overview and the storage view show them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/volumes.h"

namespace trovik::diag {

// One mounted drive.
struct DriveInfo {
  std::string mount;  // as the system gives it ("C:\")
  std::string label;
  std::string kind;  // "HDD", "SSD", the system script's media text, or "Unknown"
  uint64_t total = 0;
  uint64_t available = 0;
  bool is_system = false;
};

// The fixed drives of the PC, sorted by mount; `system_facts` (the system
// script's result, possibly null) names the media of disks that cannot tell.
std::vector<DriveInfo> list_drives(const Json& system_facts);

// The same from a given volume list and system drive text (tests).
std::vector<DriveInfo> drives_from_volumes(const std::vector<platform::Volume>& volumes,
                                           const Json& system_facts, std::string system_drive);

// One object per drive: available, is_system, kind, label, mount, total.
Json drives_to_value(const std::vector<DriveInfo>& drives);

}  // namespace trovik::diag
