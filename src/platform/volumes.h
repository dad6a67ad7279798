// The mounted volumes of fixed and removable drives, with their size, free
// space and whether their disk spins.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace trovik::platform {

// What a disk says about itself; unknown when it cannot tell.
enum class DiskKind { unknown, hdd, ssd };

// One mount path of a volume (a volume mounted at two paths gives two).
struct Volume {
  std::string mount;  // as the system gives it, valid UTF-8 ("C:\", "/home")
  std::string label;  // may be empty
  uint64_t total = 0;
  uint64_t available = 0;  // free space the caller may use
  bool removable = false;
  DiskKind kind = DiskKind::unknown;
};

// Every volume that can be read now, in the system's order. Windows: the
// volumes of fixed and removable drives. Linux: the mounted file systems
// that live on a disk (pseudo, virtual and network file systems left out),
// each disk once.
std::vector<Volume> list_volumes();

// The drive key (mount path without trailing separators, upper case) of the
// system drive when SystemDrive is not set: "C:" on Windows, the root file
// system "/" (key "") on Linux.
std::string default_system_drive();

}  // namespace trovik::platform
