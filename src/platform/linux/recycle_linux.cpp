// The freedesktop trash (its version 1.0 format): items on the home
// folder's file system go to the home trash ($XDG_DATA_HOME/Trash), others
// to ".Trash-$uid" at the top of their own file system, so that nothing is
// ever copied across file systems. The ".trashinfo" file is created first,
// exclusively, which reserves the name; the item follows by rename from its
// folder, resolved once to its real place, checked there and held since.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <set>

#include "base/hex.h"
#include "platform/file.h"
#include "platform/linux/fd.h"
#include "platform/linux/mounts.h"
#include "platform/linux/proc_files.h"
#include "platform/paths.h"
#include "platform/recycle.h"

namespace trovik::platform {
namespace {

constexpr int kMaxNameTries = 10'000;

struct Trash {
  std::string root;  // the trash folder itself
  std::string top;   // the file system's top folder, for relative paths; empty for home
  // The folder that holds the trash folder, held open (the top folder, or
  // the data folder for the home trash), and the trash folder's name in it.
  posix::UniqueFd base;
  std::string name;
};

// The trash folder's own folders, held open once they are there.
struct TrashFolders {
  posix::UniqueFd files;
  posix::UniqueFd info;
};

std::optional<dev_t> device_of(const std::string& path, bool follow) {
  struct stat st {};
  int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return std::nullopt;
  return st.st_dev;
}

std::string parent_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

// An item held by its folder: the folder's descriptor, the item's name in
// it and the item's real full path.
struct Item {
  posix::UniqueFd parent;
  std::string name;
  std::string real;
  uint64_t mount = 0;  // the id of the mount the item is on
  std::string top;     // that mount's mount point, in the table the check read
};

// The real path of an open folder, as the kernel names it.
std::optional<std::string> real_path_of(int fd) {
  char buf[PATH_MAX];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf || buf[0] != '/') return std::nullopt;
  return std::string(buf, static_cast<size_t>(n));
}

// The item's folder resolved once to its real place (links on the way
// followed), with the item's name: nothing when the folder cannot be
// resolved (errno says why). The path is full and normalised.
std::optional<std::string> resolve_once(const std::string& path, int& code) {
  size_t slash = path.find_last_of('/');
  if (path.empty() || path[0] != '/' || slash + 1 == path.size()) {
    code = EINVAL;
    return std::nullopt;
  }
  std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  char real[PATH_MAX];
  if (!::realpath(folder.c_str(), real)) {
    code = errno;
    return std::nullopt;
  }
  std::string out = real;
  return (out == "/" ? "" : out) + path.substr(slash);
}

// Opens the item's folder from "/" one component at a time, never following
// a link; errno on failure, and `through_link` when a component is a link
// (it was swapped in since the path was resolved). The path is full and
// normalised.
std::optional<Item> hold_item(const std::string& path, int& code, bool& through_link) {
  size_t slash = path.find_last_of('/');
  Item item;
  item.name = path.substr(slash + 1);
  if (path.empty() || path[0] != '/' || item.name.empty()) {
    code = EINVAL;
    return std::nullopt;
  }
  constexpr int kFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  item.parent.reset(::open("/", kFlags));
  for (size_t start = 1; item.parent && start < slash + 1;) {
    size_t end = path.find('/', start);
    std::string part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    posix::UniqueFd next(::openat(item.parent.get(), part.c_str(), kFlags));
    if (!next) {
      code = errno;
      struct stat st {};
      through_link = ::fstatat(item.parent.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                     S_ISLNK(st.st_mode);
      return std::nullopt;
    }
    item.parent = std::move(next);
  }
  if (!item.parent) {
    code = errno;
    return std::nullopt;
  }
  auto real = real_path_of(item.parent.get());
  if (!real) {
    code = ENOENT;
    return std::nullopt;
  }
  item.real = (*real == "/" ? "" : *real) + "/" + item.name;
  return item;
}

std::string home_trash() { return path_to_utf8(fallback_data_parent()) + "/Trash"; }

// The device the home trash lives on: that of the trash, or of the nearest
// folder above it that exists.
std::optional<dev_t> home_trash_device() {
  for (std::string p = home_trash();; p = parent_of(p)) {
    if (auto dev = device_of(p, true)) return dev;
    if (p == "/") return std::nullopt;
  }
}

std::vector<linux_mounts::MountEntry> mounts() {
  auto table = linux_files::read_small_file("/proc/self/mountinfo");
  if (!table) return {};
  return linux_mounts::parse_mountinfo(*table);
}

// A trash folder of this user: a real folder (no link) that the user owns.
bool usable_trash(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// The folder `name` in the held folder, made private to the user unless it
// is there, held open: a real folder of the user's own, else nothing
// (errno-like `code`).
posix::UniqueFd private_folder_at(int dir, const std::string& name, int& code) {
  if (::mkdirat(dir, name.c_str(), 0700) != 0 && errno != EEXIST) {
    code = errno;
    return {};
  }
  posix::UniqueFd held(
      ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!held || ::fstat(held.get(), &st) != 0 || st.st_uid != ::geteuid()) {
    code = EACCES;
    return {};
  }
  return held;
}

std::optional<TrashFolders> prepare(const Trash& trash, int& code) {
  posix::UniqueFd root = private_folder_at(trash.base.get(), trash.name, code);
  if (!root) return std::nullopt;
  TrashFolders out{private_folder_at(root.get(), "files", code),
                   private_folder_at(root.get(), "info", code)};
  if (!out.files || !out.info) return std::nullopt;
  return out;
}

// Opens the folder at the full path from "/" one component at a time, never
// following a link.
posix::UniqueFd open_unfollowed(const std::string& path) {
  constexpr int kFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  posix::UniqueFd dir(::open("/", kFlags));
  for (size_t start = 1; dir && start < path.size();) {
    size_t end = std::min(path.find('/', start), path.size());
    std::string part = path.substr(start, end - start);
    start = end + 1;
    if (!part.empty()) dir.reset(::openat(dir.get(), part.c_str(), kFlags));
  }
  return dir;
}

// The trash for the item: the home trash when it is on the home trash's file
// system, else ".Trash-$uid" at the top of the mount the check looked at.
// That top is held, and only while it is still that mount's top: a mount put
// over it since would take the trash where no check has looked.
std::optional<Trash> trash_for(const Item& item, int& code) {
  struct stat st {};
  if (::fstatat(item.parent.get(), item.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    code = errno;
    return std::nullopt;
  }
  if (home_trash_device() == st.st_dev) {
    const std::string root = home_trash();
    if (!create_private_dirs(utf8_to_path(parent_of(root)))) {
      code = EACCES;
      return std::nullopt;
    }
    posix::UniqueFd base(::open(parent_of(root).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!base) {
      code = errno;
      return std::nullopt;
    }
    return Trash{root, "", std::move(base), root.substr(root.find_last_of('/') + 1)};
  }
  if (item.top.empty()) {
    code = EXDEV;
    return std::nullopt;
  }
  posix::UniqueFd top = open_unfollowed(item.top);
  if (!top || linux_mounts::mount_id_at(top.get(), "") != item.mount) {
    code = EBUSY;
    return std::nullopt;
  }
  const std::string name = ".Trash-" + std::to_string(::geteuid());
  return Trash{(item.top == "/" ? "" : item.top) + "/" + name, item.top, std::move(top), name};
}

std::string info_text(const Trash& trash, const std::string& path) {
  std::string shown = path;
  if (!trash.top.empty() && trash.top != "/" && path.starts_with(trash.top + "/")) {
    shown = path.substr(trash.top.size() + 1);
  } else if (trash.top == "/") {
    shown = path.substr(1);
  }
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  return "[Trash Info]\nPath=" + percent_encoded(shown) + "\nDeletionDate=" + date + "\n";
}

std::string candidate(const std::string& base, int n) {
  return n == 1 ? base : base + "." + std::to_string(n);
}

// Writes the .trashinfo under the first free name and moves the item next
// to it from its held folder; 0 or errno.
int move_into(const Trash& trash, const TrashFolders& folders, const Item& item) {
  const std::string& base = item.name;
  const std::string text = info_text(trash, item.real);
  for (int n = 1; n <= kMaxNameTries; ++n) {
    std::string name = candidate(base, n);
    std::string info = name + ".trashinfo";
    posix::UniqueFd fd(::openat(folders.info.get(), info.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
      if (errno == EEXIST) continue;
      return errno;
    }
    bool written =
        ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
        ::fsync(fd.get()) == 0;
    int write_error = errno;
    fd.reset();
    if (!written) {
      ::unlinkat(folders.info.get(), info.c_str(), 0);
      return write_error ? write_error : EIO;
    }
    if (::renameat2(item.parent.get(), item.name.c_str(), folders.files.get(), name.c_str(),
                    RENAME_NOREPLACE) == 0) {
      return 0;
    }
    int code = errno;
    ::unlinkat(folders.info.get(), info.c_str(), 0);
    if (code != EEXIST) return code;
  }
  return EEXIST;
}

// The item held where the move acts, once every place it is checked at has
// passed `allowed`: the place its path leads to (links above it followed),
// the held folder's own path, in case a folder was moved in between, and the
// item seen through the source of the mount it is on (a folder of a system
// folder bind-mounted into the home is that folder, whatever path names it).
// Nothing otherwise, with `out` saying why. The place is walked without
// following a link: a link swapped in after it was resolved stops it. The
// mount table is the one read before when it has the held item's mount, else
// read again: a mount put in place while the item was being held is judged
// too, and an item on a mount that no table has (gone meanwhile) is not
// judged by its path alone.
std::optional<Item> checked_item(const std::string& path, const PlaceCheck& allowed,
                                 const std::vector<linux_mounts::MountEntry>& known,
                                 RecycleOutcome& out) {
  int code = 0;
  auto resolved = resolve_once(path, code);
  if (!resolved) {
    out.code = static_cast<uint32_t>(code);
    return std::nullopt;
  }
  if (allowed && !allowed(*resolved)) {
    out.refused = true;
    return std::nullopt;
  }
  auto item = hold_item(*resolved, code, out.through_link);
  if (!item) {
    out.code = static_cast<uint32_t>(code);
    return std::nullopt;
  }
  struct stat st {};
  if (::fstatat(item->parent.get(), item->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    out.code = static_cast<uint32_t>(errno);
    return std::nullopt;
  }
  item->mount = linux_mounts::mount_id_at(item->parent.get(), item->name);
  auto own_of = [&](const std::vector<linux_mounts::MountEntry>& table) {
    auto it = std::find_if(table.begin(), table.end(),
                           [&](const linux_mounts::MountEntry& m) { return m.id == item->mount; });
    return it == table.end() ? nullptr : &*it;
  };
  std::vector<linux_mounts::MountEntry> fresh;
  const std::vector<linux_mounts::MountEntry>* table = &known;
  const linux_mounts::MountEntry* own = own_of(known);
  if (!own) {
    fresh = mounts();
    table = &fresh;
    own = own_of(fresh);
  }
  const bool within = own && (own->mount == "/" || item->real == own->mount ||
                              item->real.starts_with(own->mount + "/"));
  if (item->mount == 0 || !within) {
    out.place_unknown = true;
    return std::nullopt;
  }
  item->top = own->mount;
  // The held path is checked again only where it differs from the resolved
  // one (a folder was moved in between): the same text gets the same answer.
  if (item->real != *resolved && allowed && !allowed(item->real)) {
    out.refused = true;
    return std::nullopt;
  }
  for (std::string& other : linux_mounts::other_mount_paths(*table, item->mount, item->real)) {
    if (allowed && !allowed(other)) {
      out.refused = true;
      out.refused_as = std::move(other);
      return std::nullopt;
    }
  }
  return item;
}

}  // namespace

RecycleOutcome move_to_recycle_bin(const std::string& path, const PlaceCheck& allowed) {
  RecycleOutcome out;
  // No table yet: the check reads it once the item is held.
  auto item = checked_item(path, allowed, {}, out);
  if (!item) return out;
  // A mount point cannot be renamed: no trash is made for it. (A missing
  // item has no mount; the move says it is missing.)
  if (item->mount != 0 && item->mount != linux_mounts::mount_id_at(item->parent.get(), "")) {
    out.code = EBUSY;
    out.mount_point = true;
    return out;
  }
  int code = 0;
  auto trash = trash_for(*item, code);
  if (!trash) {
    out.code = static_cast<uint32_t>(code);
    return out;
  }
  // The trash itself or a folder holding it cannot go into it.
  const std::string& real = item->real;
  if (real == trash->root || trash->root.starts_with(real + "/")) {
    out.code = EINVAL;
    return out;
  }
  auto folders = prepare(*trash, code);
  if (!folders) {
    out.code = static_cast<uint32_t>(code);
    return out;
  }
  out.code = static_cast<uint32_t>(move_into(*trash, *folders, *item));
  if (out.code == 0) out.moved = real;
  return out;
}

std::function<bool(const std::string&)> recycle_check(PlaceCheck allowed) {
  return [allowed = std::move(allowed), table = mounts()](const std::string& path) {
    RecycleOutcome out;
    return checked_item(path, allowed, table, out).has_value();
  };
}

std::optional<BinTotals> shell_bin_totals() { return std::nullopt; }

uint32_t shell_empty_bin() { return 0; }

std::vector<TrashFolder> trash_folders() {
  std::vector<std::string> roots = {home_trash()};
  std::set<std::string> seen(roots.begin(), roots.end());
  const std::string own = "/.Trash-" + std::to_string(::geteuid());
  for (const auto& m : mounts()) {
    std::string root = (m.mount == "/" ? "" : m.mount) + own;
    if (seen.insert(root).second) roots.push_back(root);
  }
  std::vector<TrashFolder> out;
  for (const std::string& root : roots) {
    if (!usable_trash(root)) continue;
    out.push_back({root + "/files", root + "/info"});
  }
  return out;
}

}  // namespace trovik::platform
