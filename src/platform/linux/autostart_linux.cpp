// The desktop's autostart folders: listing their entries as sign-in items and
// switching one on or off for this user, the program's own entry among them.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/lines.h"
#include "base/utf8.h"
#include "platform/autostart.h"
#include "platform/child.h"
#include "platform/error.h"
#include "platform/linux/config_home.h"
#include "platform/linux/fd.h"
#include "platform/linux/file_at.h"
#include "platform/paths.h"

namespace trovik::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOwnEntry = "trovik.desktop";
constexpr std::string_view kMainGroup = "[Desktop Entry]";
constexpr std::string_view kOldTempPrefix = ".trovik-autostart.";
// Outside input: an entry longer than this, or a folder with more entries,
// is not read (no desktop entry comes near either).
constexpr size_t kMaxEntryBytes = 64 * 1024;
constexpr size_t kMaxFolderEntries = 2000;

// Switches and the program's own entry are written one at a time.
std::mutex g_write_turn;

std::optional<fs::path> user_folder() {
  auto config = config_home();
  if (!config) return std::nullopt;
  return *config / "autostart";
}

// The system's autostart folders, most important first: those of the
// absolute folders in XDG_CONFIG_DIRS (relative ones are ignored), or of
// /etc/xdg when it is unset or empty.
std::vector<fs::path> system_folders() {
  const char* dirs = std::getenv("XDG_CONFIG_DIRS");
  std::string_view list = dirs && *dirs ? dirs : "/etc/xdg";
  std::vector<fs::path> out;
  for (std::string_view dir; next_piece(list, dir, ':');) {
    if (!dir.starts_with('/')) continue;
    fs::path folder = (fs::path(std::string(dir)) / "autostart").lexically_normal();
    if (std::find(out.begin(), out.end(), folder) == out.end()) out.push_back(folder);
  }
  return out;
}

// ---- reading an entry ----------------------------------------------------

// The keys of the [Desktop Entry] group that say whether and what it starts.
struct DesktopEntry {
  bool application = false;  // Type=Application
  bool hidden = false;       // Hidden=true: deleted for this user and those below
  bool has_hidden = false;   // a Hidden key is there at all
  bool gnome_off = false;    // X-GNOME-Autostart-enabled=false, which GNOME honours
  std::string name;
  std::string exec;
  std::string try_exec;
  std::vector<std::string> only_show_in;
  std::vector<std::string> not_show_in;
};

// A string value with its escapes (\s \n \t \r \\) undone; any other
// backslash stays.
std::string unescape_value(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c != '\\' || i + 1 == value.size()) {
      out += c;
      continue;
    }
    switch (value[++i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default: out += '\\'; out += value[i];
    }
  }
  return out;
}

// The text as a string value: the escapes that unescape_value undoes.
std::string escape_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// A list value: items ended (or separated) by ";", "\;" standing for ";".
std::vector<std::string> list_value(std::string_view value) {
  std::vector<std::string> out;
  std::string item;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == ';') {
      item += ';';
      ++i;
    } else if (value[i] == ';') {
      if (!item.empty()) out.push_back(unescape_value(item));
      item.clear();
    } else {
      item += value[i];
    }
  }
  if (!item.empty()) out.push_back(unescape_value(item));
  return out;
}

// The key of a "Key=value" line, or empty for any other line.
std::string_view line_key(std::string_view line) {
  size_t eq = line.find('=');
  if (eq == std::string_view::npos || line.starts_with('#')) return {};
  return trim_ascii(line.substr(0, eq));
}

DesktopEntry parse_entry(std::string_view text) {
  DesktopEntry e;
  bool in_main = false;
  std::vector<std::string_view> seen;
  for (std::string_view line, rest = text; next_line(rest, line);) {
    std::string_view bare = trim_ascii(line);
    if (bare.starts_with('[')) {
      in_main = bare == kMainGroup;
      continue;
    }
    std::string_view key = line_key(bare);
    if (!in_main || key.empty()) continue;
    // A key given twice counts the first time.
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(key);
    std::string_view value = trim_ascii(bare.substr(bare.find('=') + 1));
    if (key == "Type") e.application = value == "Application";
    if (key == "Hidden") {
      e.hidden = value == "true";
      e.has_hidden = true;
    }
    if (key == "X-GNOME-Autostart-enabled") e.gnome_off = value == "false";
    if (key == "Name") e.name = unescape_value(value);
    if (key == "Exec") e.exec = unescape_value(value);
    if (key == "TryExec") e.try_exec = unescape_value(value);
    if (key == "OnlyShowIn") e.only_show_in = list_value(value);
    if (key == "NotShowIn") e.not_show_in = list_value(value);
  }
  return e;
}

// The Exec line's arguments as the desktop splits them: blanks separate
// them; inside double quotes a backslash keeps the next character.
std::vector<std::string> exec_arguments(std::string_view exec) {
  std::vector<std::string> out;
  std::string arg;
  bool in_arg = false;
  bool quoted = false;
  for (size_t i = 0; i < exec.size(); ++i) {
    char c = exec[i];
    if (quoted) {
      if (c == '\\' && i + 1 < exec.size()) {
        arg += exec[++i];
      } else if (c == '"') {
        quoted = false;
      } else {
        arg += c;
      }
    } else if (c == ' ' || c == '\t') {
      if (in_arg) out.push_back(std::move(arg));
      arg.clear();
      in_arg = false;
    } else {
      in_arg = true;
      if (c == '"') {
        quoted = true;
      } else {
        arg += c;
      }
    }
  }
  if (in_arg) out.push_back(std::move(arg));
  return out;
}

std::string file_name_of(std::string_view path) {
  size_t cut = path.rfind('/');
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// NAME=value, as env takes its settings before the program.
bool is_setting(std::string_view arg) {
  size_t eq = arg.find('=');
  return eq != std::string_view::npos && eq > 0 &&
         arg.substr(0, eq).find('/') == std::string_view::npos;
}

// The file name of the program the Exec line starts: its first argument,
// or, for "env" with settings, the first argument after them.
std::string exec_program(std::string_view exec) {
  std::vector<std::string> args = exec_arguments(exec);
  size_t at = 0;
  if (!args.empty() && file_name_of(args[0]) == "env") {
    at = 1;
    while (at < args.size() && is_setting(args[at])) ++at;
  }
  return at < args.size() ? file_name_of(args[at]) : std::string();
}

std::vector<std::string> current_desktops() {
  const char* value = std::getenv("XDG_CURRENT_DESKTOP");
  std::vector<std::string> out;
  std::string_view list = value ? value : "";
  for (std::string_view desktop; next_piece(list, desktop, ':');) {
    if (!desktop.empty()) out.emplace_back(desktop);
  }
  return out;
}

bool any_in(const std::vector<std::string>& names, const std::vector<std::string>& list) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) {
    return std::find(list.begin(), list.end(), n) != list.end();
  });
}

bool is_program_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Whether this desktop would start the entry when nothing hides it.
bool startable(const DesktopEntry& e, const std::vector<std::string>& desktops) {
  if (!e.application || exec_arguments(e.exec).empty()) return false;
  if (!e.only_show_in.empty() && !any_in(desktops, e.only_show_in)) return false;
  if (any_in(desktops, e.not_show_in)) return false;
  if (e.try_exec.empty()) return true;
  if (e.try_exec.find('/') != std::string::npos) {
    return e.try_exec.starts_with('/') && is_program_file(e.try_exec);
  }
  return !resolve_program(e.try_exec).empty();
}

// An entry's text, read through `dir` (links followed, as the desktop does):
// only a regular file, and only up to the bound. O_NONBLOCK: a pipe in an
// entry's place never holds the open up.
std::optional<std::string> read_entry(int dir, const std::string& name) {
  posix::UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) > kMaxEntryBytes) {
    return std::nullopt;
  }
  std::string text(kMaxEntryBytes + 1, '\0');
  size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  // A file that grew past the bound while it was read is not taken either.
  if (got > kMaxEntryBytes) return std::nullopt;
  text.resize(got);
  return text;
}

// One folder's entries by file name.
std::map<std::string, std::string> read_folder(const fs::path& folder) {
  std::map<std::string, std::string> out;
  posix::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return out;
  posix::UniqueDir listing(::fdopendir(::dup(dir.get())));
  if (!listing) return out;
  size_t seen = 0;
  while (const dirent* d = ::readdir(listing.get())) {
    if (++seen > kMaxFolderEntries) break;
    std::string name = d->d_name;
    if (!is_autostart_name(name)) continue;
    if (auto text = read_entry(dir.get(), name)) out.emplace(std::move(name), std::move(*text));
  }
  return out;
}

// The entries of one file name, most important first.
struct Layer {
  fs::path folder;
  bool system = false;
  DesktopEntry entry;
};

Json item_value(const std::string& file, const std::vector<Layer>& layers,
                const std::vector<std::string>& desktops) {
  const Layer& top = layers.front();
  // What runs once nothing hides it: the first entry that starts anything
  // (a user entry that only hides has no Exec).
  auto shown = std::find_if(layers.begin(), layers.end(),
                            [](const Layer& l) { return !l.entry.exec.empty(); });
  if (shown == layers.end() || !startable(shown->entry, desktops)) return nullptr;
  const DesktopEntry& e = shown->entry;
  bool enabled = &*shown == &top && !top.entry.hidden && !top.entry.gnome_off;
  bool system = std::any_of(layers.begin(), layers.end(), [](const Layer& l) { return l.system; });
  std::string stem = file.substr(0, file.size() - std::string_view(".desktop").size());
  return Json{{"command", lossy_utf8(e.exec)},
              {"company", ""},
              {"enabled", enabled},
              {"exe", lossy_utf8(exec_program(e.exec))},
              {"id", lossy_utf8(path_to_utf8(top.folder) + "|" + file)},
              {"kind", "folder"},
              {"name", lossy_utf8(e.name.empty() ? stem : e.name)},
              {"root", kAutostartRoot},
              {"scope", system ? "machine" : "user"},
              {"sub", kAutostartSub},
              {"valueName", file}};
}

// ---- writing into the user's folder ---------------------------------------

Error folder_refused(const fs::path& folder, std::string_view why) {
  return err("Your autostart folder " + path_to_utf8(folder) + " " + std::string(why) +
             ", so Trovik leaves it alone.");
}

// Why the folder could not be made or opened: it, or the nearest of its
// parents that is there, is no folder, or the user may not make folders in
// that parent; else the system's words for the failure.
std::string unmade_reason(const fs::path& folder, int code) {
  for (fs::path at = folder;; at = at.parent_path()) {
    struct stat st {};
    if (::stat(at.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return path_to_utf8(at) + " is not a folder";
      if (at != folder && ::access(at.c_str(), W_OK | X_OK) != 0) {
        return "you may not make folders in " + path_to_utf8(at);
      }
      break;
    }
    if (!at.has_parent_path() || at.parent_path() == at) break;
  }
  return os_reason(code);
}

Error folder_failed(const fs::path& folder, std::string_view what, int code) {
  Error failure = err("Your autostart folder " + path_to_utf8(folder) + " can't be " +
                      std::string(what) + " because " + unmade_reason(folder, code) + ".");
  failure.os_code = code;
  return failure;
}

// A write or removal of an entry that failed, said with the entry's name.
Result<void> entry_result(Result<void> done, const std::string& name, std::string_view what) {
  if (done) return done;
  Error failure = err("Your autostart entry " + name + " can't be " + std::string(what) +
                      " because " + os_reason(done.failure().os_code) + ".");
  failure.os_code = done.failure().os_code;
  return failure;
}

// The user's autostart folder, held open for writing into: the user's own,
// not a link, not writable by others. With create, a missing one (and its
// missing parents) is made private; without, a missing one gives nothing.
Result<std::optional<posix::UniqueFd>> open_user_folder(bool create) {
  auto folder = user_folder();
  if (!folder) return err("There's no home folder to keep autostart entries in.");
  if (create) {
    create_private_dirs(folder->parent_path());
    if (::mkdir(folder->c_str(), 0700) != 0 && errno != EEXIST) {
      return folder_failed(*folder, "made", errno);
    }
  }
  posix::UniqueFd fd(::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    int code = errno;
    struct stat link {};
    if (::lstat(folder->c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      return folder_refused(*folder, "is a link");
    }
    if (code == ENOENT && !create) return std::optional<posix::UniqueFd>();
    return folder_failed(*folder, "opened", code);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return folder_failed(*folder, "opened", errno);
  if (st.st_uid != ::geteuid()) return folder_refused(*folder, "belongs to another user");
  if ((st.st_mode & 022) != 0) return folder_refused(*folder, "can be changed by other users");
  return std::optional<posix::UniqueFd>(std::move(fd));
}

// Writes the entry whole in the held folder under a temporary name, then
// moves it over the name (a link there is replaced, never followed). Earlier
// versions named their temporaries ".trovik-autostart.<pid>-<n>.tmp": those
// that killed writers left go too.
Result<void> write_entry(int dir, const std::string& name, std::string_view text,
                         unsigned mode = 0600) {
  remove_stale_temporaries_at(dir, kOldTempPrefix);
  return entry_result(write_file_atomically_at(dir, name, text, mode), name, "written");
}

// The text with the key set in its [Desktop Entry] group: the first line of
// that key takes the value and later ones go; a missing key is added at the
// group's end (a text without the group gets one).
std::string with_key(std::string_view text, std::string_view key, std::string_view value) {
  const std::string line_text = std::string(key) + "=" + std::string(value) + "\n";
  std::string out;
  bool in_main = false;
  bool had_main = false;
  bool set = false;
  auto close_main = [&] {
    if (in_main && !set) out += line_text;
    set = set || in_main;
  };
  for (std::string_view line, rest = text; next_line(rest, line);) {
    std::string_view bare = trim_ascii(line);
    if (bare.starts_with('[')) {
      close_main();
      in_main = bare == kMainGroup;
      had_main = had_main || in_main;
    } else if (in_main && line_key(bare) == key) {
      if (!set) out += line_text;
      set = true;
      continue;
    }
    out += line;
    out += '\n';
  }
  close_main();
  if (!had_main) out = std::string(kMainGroup) + "\n" + line_text + out;
  return out;
}

// The text without the key's lines in its [Desktop Entry] group.
std::string without_key(std::string_view text, std::string_view key) {
  std::string out;
  bool in_main = false;
  for (std::string_view line, rest = text; next_line(rest, line);) {
    std::string_view bare = trim_ascii(line);
    if (bare.starts_with('[')) in_main = bare == kMainGroup;
    if (in_main && line_key(bare) == key) continue;
    out += line;
    out += '\n';
  }
  return out;
}

// An entry's text and what it says, as found in one folder.
struct Found {
  std::string text;
  DesktopEntry entry;
};

std::optional<Found> found_in(int dir, const std::string& name) {
  auto text = read_entry(dir, name);
  if (!text) return std::nullopt;
  DesktopEntry entry = parse_entry(*text);
  return Found{std::move(*text), std::move(entry)};
}

// The first system entry of that name.
std::optional<Found> system_entry(const std::string& name) {
  for (const fs::path& folder : system_folders()) {
    posix::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) continue;
    if (auto found = found_in(dir.get(), name)) return found;
  }
  return std::nullopt;
}

// The entry's text switched on: Hidden=false (or, with drop_hidden, no
// Hidden key), and GNOME's own switch on where it was off.
std::string switched_on(const Found& found, bool drop_hidden = false) {
  std::string text =
      drop_hidden ? without_key(found.text, "Hidden") : with_key(found.text, "Hidden", "false");
  if (found.entry.gnome_off) text = with_key(text, "X-GNOME-Autostart-enabled", "true");
  return text;
}

Result<AutostartSwitched> switched(Result<void> written, bool added_hidden = false) {
  if (!written) return written.failure();
  return AutostartSwitched{added_hidden};
}

Result<AutostartSwitched> switch_entry(int dir, const std::string& name, bool enable,
                                       AutostartSwitch how) {
  std::optional<Found> user;
  struct stat st {};
  bool user_has_name = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  // What an undo finds in place of the file a switch wrote is the user's own
  // doing: reading through a link would copy what it leads to into the folder.
  if (how.undo && user_has_name && !S_ISREG(st.st_mode)) {
    return err("Your autostart entry " + name +
               " is no longer a plain file, so Trovik leaves it alone.");
  }
  if (user_has_name) user = found_in(dir, name);
  // A file of the user's keeps its mode, but others never get to write what
  // starts at sign-in; a new file, or one in the place of a link, is private.
  const unsigned mode = user && S_ISREG(st.st_mode) ? st.st_mode & 0755 : 0600;
  std::optional<Found> below = system_entry(name);
  if (!user && !below) return err("That startup item isn't there any more.");
  if (!enable) {
    if (user) {
      return switched(write_entry(dir, name, with_key(user->text, "Hidden", "true"), mode),
                      !user->entry.has_hidden);
    }
    std::string label = below->entry.name.empty() ? name : below->entry.name;
    return switched(write_entry(dir, name,
                                std::string(kMainGroup) + "\nType=Application\nName=" +
                                    escape_value(label) + "\nHidden=true\n"));
  }
  if (user && (!user->entry.exec.empty() || !below))
    return switched(write_entry(dir, name, switched_on(*user, how.drop_hidden), mode));
  if (user_has_name && ::unlinkat(dir, name.c_str(), 0) != 0) {
    return entry_result(os_result(errno), name, "removed").failure();
  }
  // The system's entry may be off in its own file: a user copy turns it on.
  if (below->entry.hidden || below->entry.gnome_off) {
    return switched(write_entry(dir, name, switched_on(*below)));
  }
  return AutostartSwitched{};
}

}  // namespace

std::optional<fs::path> autostart_entry_path() {
  auto folder = user_folder();
  if (!folder) return std::nullopt;
  return *folder / std::string(kOwnEntry);
}

// The path as one quoted argument of the Exec key: the quoting escapes of
// the key, then the escapes every string value has (a backslash doubled),
// and a literal percent sign doubled so it is no field code. Control
// characters have no form there.
std::string autostart_entry_text(const fs::path& exe) {
  std::string quoted = "\"";
  for (char c : path_to_utf8(exe)) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return {};
    if (c == '"' || c == '`' || c == '$') quoted += "\\\\";  // \" after the string unescape
    if (c == '\\') quoted += "\\\\\\";                       // \\ after the string unescape
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += "\"";
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Trovik\n"
         "Comment=Finds out what slows the PC down\n"
         "Exec=" +
         quoted +
         " --minimized\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

namespace {

Result<void> write_own_entry(const std::optional<fs::path>& exe, bool keep_off) {
  std::string text;
  if (exe) {
    text = autostart_entry_text(*exe);
    if (text.empty()) {
      return err("The program's path " + lossy_utf8(path_to_utf8(*exe)) +
                 " holds a character an autostart entry can't carry, so it can't start at "
                 "sign-in.");
    }
  }
  std::lock_guard turn(g_write_turn);
  auto folder = open_user_folder(exe.has_value());
  if (!folder) return folder.failure();
  if (!*folder) return {};  // no folder: no entry to remove
  const int dir = (*folder)->get();
  const std::string name(kOwnEntry);
  if (!exe) {
    return entry_result(
        os_result(::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno), name,
        "removed");
  }
  if (keep_off) {
    auto before = found_in(dir, name);
    if (before && before->entry.hidden) text = with_key(text, "Hidden", "true");
  }
  return write_entry(dir, name, text);
}

}  // namespace

Result<void> set_autostart_entry(const std::optional<fs::path>& exe) {
  return write_own_entry(exe, false);
}

Result<void> refresh_autostart_entry(const fs::path& exe) { return write_own_entry(exe, true); }

std::optional<Json> autostart_items() {
  std::vector<std::pair<fs::path, bool>> folders;
  if (auto user = user_folder()) folders.emplace_back(user->lexically_normal(), false);
  for (fs::path& folder : system_folders()) {
    if (folders.empty() || folder != folders.front().first) folders.emplace_back(folder, true);
  }
  std::map<std::string, std::vector<Layer>> by_name;
  for (const auto& [folder, system] : folders) {
    for (auto& [name, text] : read_folder(folder)) {
      by_name[name].push_back(Layer{folder, system, parse_entry(text)});
    }
  }
  const std::vector<std::string> desktops = current_desktops();
  Json items = Json::array();
  for (const auto& [name, layers] : by_name) {
    Json item = item_value(name, layers, desktops);
    if (!item.is_null()) items.push_back(std::move(item));
  }
  return items;
}

Result<AutostartSwitched> switch_autostart_entry(std::string_view name, bool enable,
                                                 AutostartSwitch how) {
  if (!is_autostart_name(name)) return err("Unknown startup item.");
  std::lock_guard turn(g_write_turn);
  auto folder = open_user_folder(true);
  if (!folder) return folder.failure();
  return switch_entry((*folder)->get(), std::string(name), enable, how);
}

}  // namespace trovik::platform
