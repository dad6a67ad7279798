/*
 * Reads the kernel's mount table into entries and answers questions about them. parse_mountinfo
 * makes the entries. drive_mounts narrows them to one accepted mount per device, while
 * other_mount_paths takes a path back to its place in the file system and out again through the
 * other mounts of that device. mount_id_at asks the kernel for the id that ties an open item to
 * its entry; an id of 0 stands for "not known" and matches nothing.
 */
#include "platform/linux/mounts.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "base/hex.h"
#include "base/lines.h"
#include "base/text.h"
#include "platform/linux/fd.h"
#include "platform/linux/proc_files.h"

namespace trovik::platform::linux_mounts {
namespace {

// Read-only images (snaps, live media) are always full; they are not space
// the user manages.
constexpr std::array<std::string_view, 5> kImageTypes = {"squashfs", "erofs", "cramfs", "romfs",
                                                         "iso9660"};

// Disk file systems whose source is a pool or data set, not a device path.
constexpr std::array<std::string_view, 1> kPooledTypes = {"zfs"};

// The slash keeps a name that merely begins alike, such as "/bootstrap", from matching.
bool is_boot_mount(std::string_view mount) {
  return mount == "/boot" || mount.starts_with("/boot/") || mount == "/efi";
}

// Runs of blanks give no empty fields. The views point into `line`, so they must not outlive its
// text.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    size_t j = line.find(' ', i);
    if (j == std::string_view::npos) j = line.size();
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// "8:1" gives 8 and 1. The outputs are written only once both halves have parsed, so a false
// return leaves them as they were.
bool parse_device(std::string_view text, uint32_t& major, uint32_t& minor) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) return false;
  const auto high = parse_whole<uint32_t>(text.substr(0, colon));
  const auto low = parse_whole<uint32_t>(text.substr(colon + 1));
  if (!high || !low) return false;
  major = *high;
  minor = *low;
  return true;
}

// Where a virtual machine's disks show in sysfs, and the vendors its
// emulated disks give.
constexpr std::array<std::string_view, 3> kVirtualBuses = {"/virtio", "/vbd-", "/xen"};
constexpr std::array<std::string_view, 3> kVirtualVendors = {"VMware", "QEMU", "Msft"};

// A bus may stand anywhere in the path ("/sys/devices/.../virtio1/block/vda" holds "/virtio"), but
// a vendor must begin with the listed text, since what follows it may be padding or a newline.
bool is_virtual_disk(std::string_view disk_dir, std::string_view vendor) {
  const auto within = [&](std::string_view bus) {
    return disk_dir.find(bus) != std::string_view::npos;
  };
  const auto from = [&](std::string_view maker) { return vendor.starts_with(maker); };
  return std::any_of(kVirtualBuses.begin(), kVirtualBuses.end(), within) ||
         std::any_of(kVirtualVendors.begin(), kVirtualVendors.end(), from);
}

// Whether the full path is the folder or lies below it.
bool lies_in(std::string_view path, std::string_view folder) {
  if (folder == "/") return path.starts_with('/');
  return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

// The folder's path and, below it, the rest ("" or "/..."): "/" and "/x"
// give "/x", "/a" and "" give "/a".
std::string joined(std::string_view folder, std::string_view rest) {
  if (rest.empty()) return std::string(folder);
  return (folder == "/" ? std::string() : std::string(folder)) + std::string(rest);
}

// The rest of the path below the folder it lies in: "" or "/...".
std::string_view below(std::string_view path, std::string_view folder) {
  return folder == "/" ? path : path.substr(folder.size());
}

}  // namespace

uint64_t mount_id_at(int dir, const std::string& name) {
  struct statx stx {};
  const int flags = AT_SYMLINK_NOFOLLOW | (name.empty() ? AT_EMPTY_PATH : 0);
  // A kernel may accept the call without filling in the id, so the mask has to confirm it before
  // the field is used.
  if (::statx(dir, name.c_str(), flags, STATX_MNT_ID, &stx) == 0 && (stx.stx_mask & STATX_MNT_ID)) {
    return stx.stx_mnt_id;
  }
  posix::UniqueFd item;
  if (!name.empty()) {
    // O_PATH needs no read permission on the item, and with O_NOFOLLOW it gives a descriptor of a
    // symbolic link itself rather than an error.
    item.reset(::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!item) return 0;
  }
  // `item` must stay open until the fdinfo file is read, as that file goes with the descriptor. A
  // caller's `dir` is only borrowed and is not closed here.
  const int fd = name.empty() ? dir : item.get();
  auto text = linux_files::read_small_file(("/proc/self/fdinfo/" + std::to_string(fd)).c_str());
  if (!text) return 0;
  return linux_files::keyed_number(*text, "mnt_id").value_or(0);
}

std::vector<std::string> other_mount_paths(const std::vector<MountEntry>& table, uint64_t id,
                                           const std::string& path) {
  // The item's place in the file system links the mounts. If "/" shows root "/" and "/home/u/data"
  // shows root "/srv/data" of the same device, "/srv/data/x" lies at "/srv/data/x" in the file
  // system, is "/x" below the second root, and so is also "/home/u/data/x".
  auto own =
      std::find_if(table.begin(), table.end(), [id](const MountEntry& m) { return m.id == id; });
  if (id == 0 || own == table.end() || !lies_in(path, own->mount)) return {};
  // Where the item lies in its file system.
  const std::string in_fs = joined(own->root, below(path, own->mount));
  std::vector<std::string> out;
  for (const MountEntry& m : table) {
    if (m.id == id || m.major != own->major || m.minor != own->minor || !lies_in(in_fs, m.root)) {
      continue;
    }
    std::string other = joined(m.mount, below(in_fs, m.root));
    // Mounts stacked on one point would give the same path twice; the search drops repeats and
    // keeps table order.
    if (other != path && std::find(out.begin(), out.end(), other) == out.end()) {
      out.push_back(std::move(other));
    }
  }
  return out;
}

DiskKind disk_kind(std::string_view disk_dir, std::string_view rotational,
                   std::string_view vendor) {
  // Looking at the first character alone lets the file's newline stay. A virtual disk that reports
  // 0 still counts as solid state; only a report of spinning is doubted.
  if (rotational.starts_with('0')) return DiskKind::ssd;
  if (rotational.starts_with('1') && !is_virtual_disk(disk_dir, vendor)) return DiskKind::hdd;
  return DiskKind::unknown;
}

std::string unescape_octal(std::string_view text) {
  auto octal = [&](size_t k) { return text[k] >= '0' && text[k] <= '7'; };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash without three octal digits after it is copied as it stands. For "\040" the sum
    // is 0 * 64 + 4 * 8 + 0 = 32, a blank.
    if (text[i] == '\\' && i + 3 < text.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      int v = (text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0');
      // Three octal digits reach 511, so "\400" (256) fits no byte and stays as text.
      if (v < 256) {
        out.push_back(static_cast<char>(v));
        // Skips the three digits; the loop's own step passes the backslash.
        i += 3;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string unescape_hex(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // "\x20" gives 2 * 16 + 0 = 32; an incomplete or malformed escape is copied unchanged.
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      int hi = hex_digit(text[i + 2]);
      int lo = hex_digit(text[i + 3]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 3;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
  std::vector<MountEntry> out;
  for (std::string_view line, rest = text; next_line(rest, line);) {
    std::vector<std::string_view> f = split_fields(line);
    // id, parent, major:minor, root, mount point, options, optional fields...,
    // "-", type, source, super options.
    auto dash = std::find(f.begin(), f.end(), std::string_view("-"));
    // Optional fields vary in number, so type and source are found from the dash, which can stand
    // at index 6 at the earliest. A line without a dash leaves zero fields after it and is skipped
    // too.
    if (f.size() < 6 || dash - f.begin() < 6 || f.end() - dash < 3) continue;
    MountEntry m;
    const auto id = parse_whole<uint64_t>(f[0]);
    if (!id || !parse_device(f[2], m.major, m.minor)) continue;
    m.id = *id;
    // Unescaping has to follow the split: a blank inside a path arrives as "\040" and would
    // otherwise cut the field in two.
    m.root = unescape_octal(f[3]);
    m.mount = unescape_octal(f[4]);
    m.fstype = unescape_octal(dash[1]);
    m.source = unescape_octal(dash[2]);
    out.push_back(std::move(m));
  }
  return out;
}

bool is_disk_mount(const MountEntry& m) {
  auto listed = [&](const auto& table) {
    return std::find(table.begin(), table.end(), m.fstype) != table.end();
  };
  // Asked first, because a pooled source such as "pool/data" would fail the device path test
  // below.
  if (listed(kPooledTypes)) return true;
  if (!m.source.starts_with("/dev/") || listed(kImageTypes)) return false;
  return !m.fstype.starts_with("fuse.");
}

std::vector<MountEntry> drive_mounts(const std::vector<MountEntry>& table,
                                     const std::function<bool(const std::string&)>& is_folder) {
  std::vector<MountEntry> out;
  std::set<std::pair<uint32_t, uint32_t>> devices;
  for (const MountEntry& m : table) {
    if (!is_disk_mount(m) || is_boot_mount(m.mount)) continue;
    // The device is noted only after a mount passes every test. A file bind-mounted from a disk
    // therefore does not use up that disk, and a later mount of it on a folder is still taken.
    if (devices.contains({m.major, m.minor}) || !is_folder(m.mount)) continue;
    devices.insert({m.major, m.minor});
    out.push_back(m);
  }
  return out;
}

}  // namespace trovik::platform::linux_mounts
