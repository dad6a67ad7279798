// The registry stand-in: one JSON file per hive. The current user's hive
// lives beside the user's data folder; the machine-wide one under
// /var/lib/trovik (or TROVIK_HKLM_DIR), where only root may write. Writes hold
// an in-process mutex and a lock file, and replace the hive file whole.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "base/hex.h"
#include "base/json.h"
#include "base/utf8.h"
#include "platform/env.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/linux/fd.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace trovik::platform {
namespace {

constexpr uint32_t kDiskFull = 112;   // ERROR_DISK_FULL
constexpr uint32_t kBadDb = 1009;     // ERROR_BADDB
constexpr uint32_t kIoFailed = 1016;  // ERROR_REGISTRY_IO_FAILED

struct RegValue {
  std::string name;
  uint32_t type = 0;
  std::string data;
};

// Key paths and value names are matched without regard to case, as Windows does.
struct RegKey {
  std::string path;
  std::map<std::string, RegValue> values;  // by lowered name
};
using Hive = std::map<std::string, RegKey>;  // by lowered path; "" is the root key

uint32_t code_of(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS: return kRegAccessDenied;
    case ENOSPC:
    case EDQUOT: return kDiskFull;
    default: return kIoFailed;
  }
}

fs::path hive_dir(RegRoot root) {
  if (root == RegRoot::LocalMachine) {
    const char* dir = std::getenv("TROVIK_HKLM_DIR");
    return fs::path(dir && *dir ? dir : "/var/lib/trovik/registry");
  }
  auto local = get_env("LOCALAPPDATA");
  fs::path base = local && !local->empty() ? utf8_to_path(*local) : fallback_data_parent();
  return base / "trovik-registry";
}

fs::path hive_file(RegRoot root) {
  return hive_dir(root) / (root == RegRoot::LocalMachine ? "hklm.json" : "hkcu.json");
}

// The user's hive is private to the user; the machine's is readable by all.
unsigned dir_mode(RegRoot root) { return root == RegRoot::LocalMachine ? 0755 : 0700; }
unsigned file_mode(RegRoot root) { return root == RegRoot::LocalMachine ? 0644 : 0600; }

uint32_t make_dirs(const fs::path& dir, unsigned mode) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : kIoFailed;
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (uint32_t code = make_dirs(dir.parent_path(), mode)) return code;
  }
  if (::mkdir(dir.c_str(), mode) == 0 || errno == EEXIST) return 0;
  return code_of(errno);
}

// The user's hive folder must be the user's own: a link or another user's
// folder in its place is refused as access denied.
uint32_t make_hive_dir(RegRoot root) {
  fs::path dir = hive_dir(root);
  if (root == RegRoot::LocalMachine) return make_dirs(dir, dir_mode(root));
  switch (make_private_folder(dir)) {
    case PrivateFolder::ready: return 0;
    case PrivateFolder::unmade: return kIoFailed;
    default: return kRegAccessDenied;
  }
}

bool hive_from_json(const Json& doc, Hive& hive) {
  if (!doc.is_object() || !doc.contains("keys") || !doc["keys"].is_array()) return false;
  for (const Json& k : doc["keys"]) {
    if (!k.is_object() || !k.value("path", Json()).is_string() ||
        !k.value("values", Json()).is_array()) {
      return false;
    }
    RegKey key{k["path"].get<std::string>(), {}};
    for (const Json& v : k["values"]) {
      if (!v.is_object() || !v.value("name", Json()).is_string() ||
          !v.value("type", Json()).is_number_unsigned() || !v.value("data", Json()).is_string()) {
        return false;
      }
      auto data = hex_decode(v["data"].get<std::string>());
      if (!data) return false;
      RegValue value{v["name"].get<std::string>(), v["type"].get<uint32_t>(), std::move(*data)};
      key.values[lower_ascii(value.name)] = std::move(value);
    }
    hive[lower_ascii(key.path)] = std::move(key);
  }
  return true;
}

Json hive_to_json(const Hive& hive) {
  Json keys = Json::array();
  for (const auto& [lowered, key] : hive) {
    Json values = Json::array();
    for (const auto& [name, v] : key.values) {
      values.push_back({{"name", v.name}, {"type", v.type}, {"data", hex_encode(v.data)}});
    }
    keys.push_back({{"path", key.path}, {"values", std::move(values)}});
  }
  return Json{{"keys", std::move(keys)}};
}

// A missing hive file is an empty hive; one that cannot be parsed is never
// written over.
uint32_t load_hive(RegRoot root, Hive& hive) {
  posix::UniqueFd fd(::open(hive_file(root).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return errno == ENOENT || errno == ENOTDIR ? 0 : code_of(errno);
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return code_of(errno);
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  fd.reset();
  bool too_deep = false;
  Json doc = parse_outside_json(text, too_deep);
  return !doc.is_discarded() && hive_from_json(doc, hive) ? 0 : kBadDb;
}

// Runs `change` on the hive under both locks and writes the hive back when it
// reports a change.
template <class Change>
uint32_t modify_hive(RegRoot root, Change&& change) {
  static std::mutex mutex;
  std::lock_guard guard(mutex);
  fs::path dir = hive_dir(root);
  if (uint32_t code = make_hive_dir(root)) return code;
  posix::UniqueFd lock(::open((dir / "hive.lock").c_str(),
                              O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, file_mode(root)));
  if (!lock) return code_of(errno);
  while (::flock(lock.get(), LOCK_EX) != 0 && errno == EINTR) {
  }
  // Writes that were killed mid-write leave their temporaries: the writer
  // sweeps those of its own naming when one can be there, and the first
  // change of each hive in a run those of earlier versions
  // ("<hive>.json.<pid>.tmp").
  static std::set<fs::path> cleared;
  if (cleared.insert(dir).second) {
    remove_stale_temporaries(dir, hive_file(root).filename().native() + ".");
  }
  Hive hive;
  uint32_t code = load_hive(root, hive);
  bool changed = false;
  if (code == 0) code = change(hive, changed);
  if (code == 0 && changed) {
    auto saved =
        write_file_atomically(hive_file(root), dump_compact(hive_to_json(hive)), file_mode(root));
    if (!saved) code = code_of(saved.failure().os_code);
  }
  return code;
}

const RegValue* find_value(const Hive& hive, std::string_view key, std::string_view name) {
  auto k = hive.find(lower_ascii(key));
  if (k == hive.end()) return nullptr;
  auto v = k->second.values.find(lower_ascii(name));
  return v == k->second.values.end() ? nullptr : &v->second;
}

}  // namespace

uint32_t reg_get_sz(std::string_view key, std::string_view name, size_t capacity,
                    std::u16string& units) {
  Hive hive;
  if (uint32_t code = load_hive(RegRoot::CurrentUser, hive)) return code;
  const RegValue* value = find_value(hive, key, name);
  if (!value) return kRegNotFound;
  if (value->type != 1) return kRegWrongType;
  std::u16string data;
  for (size_t i = 0; i + 1 < value->data.size(); i += 2) {
    data += static_cast<char16_t>(static_cast<unsigned char>(value->data[i]) |
                                  static_cast<unsigned char>(value->data[i + 1]) << 8);
  }
  // Like RegGetValueW: a value without its terminating zero gets one, and the
  // whole, zero included, must fit.
  size_t size_units = data.size() + (data.empty() || data.back() != u'\0' ? 1 : 0);
  if (size_units > capacity) return kRegMoreData;
  units = data.substr(0, size_units - 1);
  return 0;
}

uint32_t reg_set(RegRoot root, std::string_view key, std::string_view name, uint32_t type,
                 std::span<const uint8_t> data) {
  return modify_hive(root, [&](Hive& hive, bool& changed) -> uint32_t {
    // The key and every missing parent.
    for (size_t end = key.find('\\');; end = key.find('\\', end + 1)) {
      std::string_view path = key.substr(0, end);
      hive.try_emplace(lower_ascii(path), RegKey{std::string(path), {}});
      if (end == std::string_view::npos) break;
    }
    hive[lower_ascii(key)].values[lower_ascii(name)] =
        RegValue{std::string(name), type, std::string(data.begin(), data.end())};
    changed = true;
    return 0;
  });
}

uint32_t reg_delete_value(RegRoot root, std::string_view key, std::string_view name) {
  return modify_hive(root, [&](Hive& hive, bool& changed) -> uint32_t {
    auto k = hive.find(lower_ascii(key));
    if (k == hive.end() || k->second.values.erase(lower_ascii(name)) == 0) return kRegNotFound;
    changed = true;
    return 0;
  });
}

std::string reg_failure_text(RegRoot root, uint32_t code) {
  const std::string mine = "Trovik's registry file " + path_to_utf8(hive_file(root));
  constexpr std::pair<uint32_t, std::string_view> kTexts[] = {
      {kRegNotFound, "That registry value isn't there."},
      {kRegAccessDenied, "You may not change {}."},
      {kDiskFull, "{} couldn't be saved: the disk is full."},
      {kRegMoreData, "That registry value is longer than Trovik reads."},
      {kBadDb, "{} is damaged, so Trovik left it as it is."},
      {kIoFailed, "{} or its folder couldn't be read or saved."},
      {kRegWrongType, "That registry value holds another type of data."},
  };
  for (const auto& [known, text] : kTexts) {
    if (known != code) continue;
    std::string out(text);
    if (size_t at = out.find("{}"); at != std::string::npos) out.replace(at, 2, mine);
    return out;
  }
  return mine + " failed (code " + std::to_string(code) + ").";
}

uint32_t reg_get_raw(RegRoot root, std::string_view key, std::string_view name, uint32_t& type,
                     std::vector<uint8_t>& data) {
  Hive hive;
  if (uint32_t code = load_hive(root, hive)) return code;
  const RegValue* value = find_value(hive, key, name);
  if (!value) return kRegNotFound;
  type = value->type;
  data.assign(value->data.begin(), value->data.end());
  return 0;
}

uint32_t reg_delete_tree(RegRoot root, std::string_view key) {
  return modify_hive(root, [&](Hive& hive, bool& changed) -> uint32_t {
    std::string lowered = lower_ascii(key);
    if (hive.erase(lowered) == 0) return kRegNotFound;
    std::string prefix = lowered + "\\";
    for (auto it = hive.lower_bound(prefix); it != hive.end() && it->first.starts_with(prefix);) {
      it = hive.erase(it);
    }
    changed = true;
    return 0;
  });
}

bool same_registry_name(std::string_view a, std::string_view b) {
  return lower_ascii(a) == lower_ascii(b);
}

}  // namespace trovik::platform
