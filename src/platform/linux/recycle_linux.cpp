// The freedesktop trash (its version 1.0 format): items on the home
// folder's file system go to the home trash ($XDG_DATA_HOME/Trash), others
// to ".Trash-$uid" at the top of their own file system, so that nothing is
// ever copied across file systems. The ".trashinfo" file is created first,
// exclusively, which reserves the name; the item follows by rename from its
// folder, resolved once to its real place, checked there and held since.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The top folder of the file system `dev` that holds `path`: the longest
// mount point of that device above the path, else its first mount point.
std::optional<std::string> top_folder(dev_t dev, const std::string& path) {
  std::optional<std::string> best;
  for (const auto& m : mounts()) {
    if (device_of(m.mount, true) != dev) continue;
    bool above = m.mount == "/" || path.starts_with(m.mount + "/");
    if (!best || (above && m.mount.size() > best->size())) best = m.mount;
  }
  return best;
}

// A trash folder of this user: a real folder (no link) that the user owns.
bool usable_trash(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// Creates the folder private to the user unless it exists; 0 when a usable
// one is there afterwards, else errno.
int make_private(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  return usable_trash(path) ? 0 : EACCES;
}

int prepare(const Trash& trash) {
  if (trash.top.empty() && !create_private_dirs(utf8_to_path(parent_of(trash.root)))) {
    return EACCES;
  }
  for (const std::string& dir : {trash.root, trash.root + "/files", trash.root + "/info"}) {
    if (int code = make_private(dir)) return code;
  }
  return 0;
}

std::optional<Trash> trash_for(const Item& item, int& code) {
  struct stat st {};
  if (::fstatat(item.parent.get(), item.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    code = errno;
    return std::nullopt;
  }
  const std::string& path = item.real;
  const std::optional<dev_t> dev = st.st_dev;
  if (home_trash_device() == dev) return Trash{home_trash(), ""};
  auto top = top_folder(*dev, path);
  if (!top) {
    code = EXDEV;
    return std::nullopt;
  }
  std::string root = (*top == "/" ? "" : *top) + "/.Trash-" + std::to_string(::geteuid());
  return Trash{root, *top};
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
int move_into(const Trash& trash, const Item& item) {
  const std::string& base = item.name;
  const std::string text = info_text(trash, item.real);
  for (int n = 1; n <= kMaxNameTries; ++n) {
    std::string name = candidate(base, n);
    std::string info = trash.root + "/info/" + name + ".trashinfo";
    std::string target = trash.root + "/files/" + name;
    posix::UniqueFd fd(
        ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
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
      ::unlink(info.c_str());
      return write_error ? write_error : EIO;
    }
    if (::renameat2(item.parent.get(), item.name.c_str(), AT_FDCWD, target.c_str(),
                    RENAME_NOREPLACE) == 0) {
      return 0;
    }
    int code = errno;
    ::unlink(info.c_str());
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
// following a link: a link swapped in after it was resolved stops it.
std::optional<Item> checked_item(const std::string& path, const PlaceCheck& allowed,
                                 const std::vector<linux_mounts::MountEntry>& table,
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
  item->mount = linux_mounts::mount_id_at(item->parent.get(), item->name);
  // The held path is checked again only where it differs from the resolved
  // one (a folder was moved in between): the same text gets the same answer.
  std::vector<std::string> places;
  if (item->real != *resolved) places.push_back(item->real);
  for (std::string& other : linux_mounts::other_mount_paths(table, item->mount, item->real)) {
    places.push_back(std::move(other));
  }
  for (const std::string& place : places) {
    if (allowed && !allowed(place)) {
      out.refused = true;
      return std::nullopt;
    }
  }
  return item;
}

}  // namespace

RecycleOutcome move_to_recycle_bin(const std::string& path, const PlaceCheck& allowed) {
  RecycleOutcome out;
  auto item = checked_item(path, allowed, mounts(), out);
  if (!item) return out;
  // A mount point cannot be renamed: no trash is made for it. (A missing
  // item has no mount; the move says it is missing.)
  if (item->mount != 0 && item->mount != linux_mounts::mount_id_at(item->parent.get(), "")) {
    out.code = EBUSY;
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
  if (int prepared = prepare(*trash)) {
    out.code = static_cast<uint32_t>(prepared);
    return out;
  }
  out.code = static_cast<uint32_t>(move_into(*trash, *item));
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
