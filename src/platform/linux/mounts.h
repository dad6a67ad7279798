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
  uint64_t id = 0;     // the mount's own id (statx's STATX_MNT_ID names it)
};

// Every well-formed line of a mountinfo text, in order.
std::vector<MountEntry> parse_mountinfo(std::string_view text);

// The id of the mount that the entry `name` of the open folder `dir` is on
// (an empty name: the folder itself), the entry itself never followed:
// statx's STATX_MNT_ID, else the "mnt_id:" line of a descriptor's fdinfo
// (kernels before 5.8); 0 when neither tells. A bind mount of a folder of
// the same file system has the same device but its own mount id.
uint64_t mount_id_at(int dir, const std::string& name);

// The other full paths of the item at `path` (named through the mount `id`,
// as the kernel names an open file): through each other mount of its file
// system whose root folder holds the item there. A folder of /var
// bind-mounted into the home is /var's folder as well; a mount of a whole
// file system shows its items under that mount too. Nothing when the table
// has no such mount or `path` does not lie on mount `id`.
std::vector<std::string> other_mount_paths(const std::vector<MountEntry>& table, uint64_t id,
                                           const std::string& path);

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
