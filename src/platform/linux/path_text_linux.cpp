/*
 * Linux rules for path text, protected places and folder variables. normalise_path tidies a path
 * by its text alone, while resolved_path and paths_through_other_mounts ask the kernel about an
 * item that must exist. The protected places combine a fixed list, a listing of the root folder
 * and the user's normalised home. The functions share no state.
 */
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>

#include <cstdlib>
#include <memory>

#include "base/json.h"
#include "base/utf8.h"
#include "platform/env.h"
#include "platform/linux/config_home.h"
#include "platform/linux/fd.h"
#include "platform/linux/mounts.h"
#include "platform/linux/proc_files.h"
#include "platform/path_text.h"

namespace trovik::platform {

bool is_absolute_path(std::string_view path) { return path.starts_with('/'); }

// "/a/./b/../c//" becomes "/a/c". Symbolic links are not looked at, so where "b" is a link the
// result may name another place than the kernel would reach.
std::optional<std::string> normalise_path(std::string_view path) {
  if (!is_absolute_path(path) || path.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> parts;
  size_t start = 0;
  // A path that ends in a slash gives one last empty part, which is dropped; the step past the
  // final slash or the end then stops the loop.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(start, slash - start);
    if (part == "..") {
      // At the root there is nothing to remove, so "/../x" gives "/x", as the kernel has it.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  if (parts.empty()) return std::string("/");
  std::string out;
  for (std::string_view part : parts) {
    out += '/';
    out += part;
  }
  return out;
}

std::optional<std::string> resolved_path(std::string_view path) {
  // A zero byte would end the C string early, and the call would resolve a shorter path than the
  // one given.
  if (!is_absolute_path(path) || path.find('\0') != std::string_view::npos) return std::nullopt;
  // With a null buffer realpath allocates the result with malloc, hence free as the deleter. It
  // fails when a part of the path does not exist.
  std::unique_ptr<char, decltype(&std::free)> real(realpath(std::string(path).c_str(), nullptr),
                                                   &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

std::vector<std::string> paths_through_other_mounts(std::string_view path) {
  if (!is_absolute_path(path) || path.find('\0') != std::string_view::npos) return {};
  // A link at the end of the path is followed, so the answer is about its target. O_PATH does
  // without read permission on the item.
  posix::UniqueFd item(::open(std::string(path).c_str(), O_PATH | O_CLOEXEC));
  if (!item) return {};
  // The place as the kernel names the open item, through its own mount.
  char buf[PATH_MAX];
  std::string link = "/proc/self/fd/" + std::to_string(item.get());
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  // readlink neither ends the text with a zero nor reports a cut, so a full buffer is taken as cut
  // short. A name that does not start with a slash is no path in the file tree.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf || buf[0] != '/') return {};
  auto table = linux_files::read_small_file("/proc/self/mountinfo");
  if (!table) return {};
  return linux_mounts::other_mount_paths(linux_mounts::parse_mountinfo(*table),
                                         linux_mounts::mount_id_at(item.get(), ""),
                                         std::string(buf, static_cast<size_t>(n)));
}

bool same_path_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && lower_ascii(a) == lower_ascii(b);
}

std::vector<SystemPlace> system_protected_places() {
  std::vector<SystemPlace> places = {
      {"/", false},   {"/home", false}, {"/root", false}, {"/usr", true},
      {"/etc", true}, {"/bin", true},   {"/sbin", true},  {"/boot", true},
      {"/var", true}, {"/opt", true},   {"/lib", true},
  };
  // /lib32, /lib64, /libx32 and whatever else the system keeps there.
  posix::UniqueDir root(::opendir("/"));
  // If the root folder cannot be opened the handle is empty, the loop is skipped and the fixed
  // list stands alone.
  while (root) {
    const dirent* e = ::readdir(root.get());
    if (!e) break;
    std::string_view name = e->d_name;
    // The name is copied because the entry's memory may be overwritten by the next readdir.
    if (name.starts_with("lib") && name != "lib") places.push_back({"/" + std::string(name), true});
  }
  if (auto home = home_folder()) {
    if (auto normal = normalise_path(home->native())) places.push_back({*normal, false, true});
  }
  return places;
}

std::optional<std::string> user_folder_var(const std::string& name) {
  // A USERPROFILE set on Linux (by a Windows habit, or a relative one) would
  // give the storage view and the cleanup a home other than the data
  // folder's and the autostart entry's.
  if (name == "USERPROFILE") {
    // A home that is not valid UTF-8 gives nothing rather than altered text, which would name a
    // different folder.
    auto home = home_folder();
    if (!home || !is_valid_utf8(home->native())) return std::nullopt;
    return home->native();
  }
  if (auto value = get_env(name)) return value;
  // TEMP itself wins when set; TMPDIR, the usual Unix name, is only the fallback.
  if (name == "TEMP") return get_env("TMPDIR");
  return std::nullopt;
}

std::optional<std::string> system_folder_var(const std::string& /*name*/) { return std::nullopt; }

}  // namespace trovik::platform
