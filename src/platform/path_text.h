// Path text as this system reads it: what counts as a full path, the text a
// path comes to once the system has normalised it, and the system's own
// folders that nothing may remove.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trovik::platform {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
inline constexpr bool kWindowsPaths = true;
#else
inline constexpr char kPathSeparator = '/';
inline constexpr bool kWindowsPaths = false;
#endif

// Whether the path is a full one: Windows needs a drive letter or a share
// prefix and a root ("C:\", "\\server\share"); Linux a leading "/".
bool is_absolute_path(std::string_view path);

// The text that the system acts on for a full path. Windows: the full path
// (".." and "." steps, "/", trailing dots and blanks resolved) with short
// names made long where the item exists; "\\?\" and "\\.\" paths are refused.
// Linux: "." and ".." steps and repeated or trailing "/" removed by the text
// alone. Nothing for a path that is not full or cannot be normalised.
std::optional<std::string> normalise_path(std::string_view path);

// Where the existing item at a full path really is, every link on the way
// resolved (Windows: junctions and symbolic links, through the opened
// handle's final path in the plain form; Linux: realpath); nothing when it
// cannot be opened or resolved.
std::optional<std::string> resolved_path(std::string_view path);

// The other full paths at which the existing item at a full path lies, seen
// through the mounts of its file system (Linux: a home bind-mounted from
// /var/home lies there too). Windows: none; a mounted folder is a link there,
// which resolved_path follows.
std::vector<std::string> paths_through_other_mounts(std::string_view path);

// Whether two path texts name the same place as the file system compares
// names. Windows: CompareStringOrdinal ignoring case, which folds non-ASCII
// letters as NTFS does; Linux: ASCII letter case aside (a cautious match).
bool same_path_text(std::string_view a, std::string_view b);

// A folder of the system that must never be removed: only itself (`inside`
// false) or also everything below it.
struct SystemPlace {
  // Normalised, in the system's spelling, so that it can be resolved too
  // (same_path_text compares it).
  std::string path;
  bool inside = false;
  // The user's home folder: what lies inside it is the user's own, even where
  // the home itself lies inside a system folder (a home under /var/home).
  bool home = false;
};

// Such folders beyond those the Windows variables name. Windows: none.
// Linux: the home folder itself, "/", "/home", "/root" and the system's
// folders with everything inside them ("/usr", "/etc", "/bin", "/sbin",
// every "/lib*" folder there is, "/boot", "/var", "/opt").
std::vector<SystemPlace> system_protected_places();

// A Windows variable that names one of the user's folders, as the
// environment gives it. Linux has no USERPROFILE or TEMP: USERPROFILE is
// always the one home folder that every part of the program takes there
// ($HOME when it names a full path, else the password database's; nothing
// without one or when it is not valid text), whatever the environment sets
// it to; TMPDIR stands in for an unset TEMP.
std::optional<std::string> user_folder_var(const std::string& name);

// "SystemRoot" or "ProgramData" as the system itself answers them (the
// Windows folder, the all-users data folder), whatever the environment says;
// nothing for other names, and on Linux, which has neither.
std::optional<std::string> system_folder_var(const std::string& name);

// `sub`, written with "\", below `base` in this system's spelling. A base
// that ends in the separator (a root: "/", "C:\") gets no second one.
inline std::string path_below(const std::string& base, std::string_view sub) {
  std::string out = base;
  if (!out.ends_with(kPathSeparator)) out += kPathSeparator;
  for (char c : sub) out += c == '\\' ? kPathSeparator : c;
  return out;
}

// A variable of an environment: its text, or nothing when it is unset or not
// valid text.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

// One of the user's XDG folders (`var` "XDG_CONFIG_HOME", "XDG_CACHE_HOME")
// as `env` gives it: the variable when it names a full path, else `fallback`
// (".config") below the home folder (USERPROFILE, which user_folder_var
// answers with the home folder on Linux); empty without a home folder that
// is a full path.
inline std::string xdg_user_folder(const EnvLookup& env, const std::string& var,
                                   std::string_view fallback) {
  auto value = env(var);
  if (value && is_absolute_path(*value)) return *value;
  const std::string home = env("USERPROFILE").value_or("");
  return is_absolute_path(home) ? path_below(home, fallback) : std::string();
}

}  // namespace trovik::platform
