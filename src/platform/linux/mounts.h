// The mount table (/proc/self/mountinfo) and the choice of the mounts that
// are drives: file systems on a disk, each disk once, boot partitions left
// out (Windows gives those no drive letter either).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/volumes.h"

namespace trovik::platform::linux_mounts {

struct MountEntry {
  uint32_t major = 0;  // the file system's device numbers
  uint32_t minor = 0;
  std::string root;   // the folder of the file system mounted here
  std::string mount;  // the mount point, unescaped
  std::string fstype;
  std::string source;  // unescaped ("/dev/sda1", "tmpfs", "pool/data")
};

// Every well-formed line of a mountinfo text, in order.
std::vector<MountEntry> parse_mountinfo(std::string_view text);

// The kernel's octal escapes ("\040" for a blank) turned back into bytes.
std::string unescape_octal(std::string_view text);

// udev's "\x20" escapes (the names under /dev/disk/by-label) turned back.
std::string unescape_hex(std::string_view text);

// Whether the mount is a file system that lives on a disk: a device source
// that is not a read-only image or a FUSE mount, or a ZFS data set.
bool is_disk_mount(const MountEntry& m);

// The mounts that are drives, in table order: disk mounts on a folder
// (`is_folder` tells), not the boot partitions, the first mount of each
// device only (later ones are bind mounts or subvolumes of the same space).
std::vector<MountEntry> drive_mounts(const std::vector<MountEntry>& table,
                                     const std::function<bool(const std::string&)>& is_folder);

// What a disk is from sysfs: `disk_dir` its folder (the link resolved, as
// "/sys/devices/.../virtio1/block/vda"), `rotational` and `vendor` the texts
// of its queue/rotational and device/vendor files (empty when missing). A
// hard drive is one the kernel says spins that is not a virtual machine's
// disk, which reports spinning whatever stores it; other disks are solid
// state when the kernel says they do not spin, else unknown.
DiskKind disk_kind(std::string_view disk_dir, std::string_view rotational, std::string_view vendor);

}  // namespace trovik::platform::linux_mounts
