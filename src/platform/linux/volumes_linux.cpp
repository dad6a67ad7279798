// Drives from the mount table: statvfs for the sizes, sysfs for whether the
// disk is removable or spins, /dev/disk/by-label for the labels.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <system_error>

#include "base/json.h"
#include "platform/linux/mounts.h"
#include "platform/linux/proc_files.h"
#include "platform/volumes.h"

namespace trovik::platform {
namespace {

namespace fs = std::filesystem;
using linux_files::read_small_file;
using linux_mounts::MountEntry;

std::string real_path(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return path;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Device path -> file system label, from udev's links.
std::map<std::string, std::string> labels_by_device() {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it("/dev/disk/by-label", ec), end; !ec && it != end;
       it.increment(ec)) {
    out.emplace(real_path(it->path().string()),
                linux_mounts::unescape_hex(it->path().filename().string()));
  }
  return out;
}

// The sysfs folder of the whole disk behind a block device, or empty.
std::string disk_folder(dev_t device) {
  std::string link =
      "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
  std::string dir = real_path(link);
  if (dir == link) return {};
  if (read_small_file((dir + "/partition").c_str())) dir = fs::path(dir).parent_path().string();
  return dir;
}

// The block device a mount lives on: its source when that is a device node
// (btrfs reports a device of its own in the mount table), else the table's.
dev_t block_device(const MountEntry& m) {
  struct stat st {};
  if (::stat(m.source.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) return st.st_rdev;
  return makedev(m.major, m.minor);
}

bool first_char_is(const std::optional<std::string>& text, char c) {
  return text && !text->empty() && (*text)[0] == c;
}

void read_disk_flags(const MountEntry& m, Volume& v) {
  std::string dir = disk_folder(block_device(m));
  if (dir.empty()) return;
  v.removable = first_char_is(read_small_file((dir + "/removable").c_str()), '1');
  auto rotational = read_small_file((dir + "/queue/rotational").c_str());
  auto vendor = read_small_file((dir + "/device/vendor").c_str());
  v.kind = linux_mounts::disk_kind(dir, rotational.value_or(""), vendor.value_or(""));
}

}  // namespace

std::vector<Volume> list_volumes() {
  auto table = read_small_file("/proc/self/mountinfo");
  if (!table) return {};
  auto mounts = linux_mounts::drive_mounts(linux_mounts::parse_mountinfo(*table), is_folder);
  const auto labels = labels_by_device();
  std::vector<Volume> out;
  for (const MountEntry& m : mounts) {
    struct statvfs st {};
    if (::statvfs(m.mount.c_str(), &st) != 0) continue;
    Volume v;
    v.mount = lossy_utf8(m.mount);
    if (m.source.starts_with("/")) {
      auto label = labels.find(real_path(m.source));
      if (label != labels.end()) v.label = lossy_utf8(label->second);
    }
    v.total = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
    v.available = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
    read_disk_flags(m, v);
    out.push_back(std::move(v));
  }
  return out;
}

std::string default_system_drive() { return ""; }

}  // namespace trovik::platform
