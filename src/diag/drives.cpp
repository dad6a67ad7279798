/*
 * Turns the system's volume list into the drive records shown to the user, then into JSON. Data
 * runs one way: list_drives fetches the volumes and the system drive text, drives_from_volumes
 * filters, fills in and sorts, and drives_to_value serialises the result. An upper-case key cut
 * from each mount path ties a volume both to its entry in the system script's facts and to the
 * system drive. Nothing is kept between calls.
 */
#include "diag/drives.h"

#include <algorithm>
#include <utility>

#include "platform/env.h"

namespace trovik::diag {
namespace {

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The mount path without trailing separators, upper case ("C:\" gives "C:").
std::string drive_key(std::string_view mount) {
  // A mount made only of separators, such as "/", gives npos and so an empty key.
  size_t end = mount.find_last_not_of("\\/");
  return upper_ascii(end == std::string_view::npos ? std::string_view() : mount.substr(0, end + 1));
}

// The system script's media text for the drive letter; "Unknown" when it has
// no entry for it or the entry's media is not text.
std::string script_media(const Json& facts, const std::string& key) {
  if (!facts.is_object()) return "Unknown";
  auto drives = facts.find("drives");
  if (drives == facts.end() || !drives->is_array()) return "Unknown";
  for (const Json& d : *drives) {
    if (!d.is_object()) continue;
    auto letter = d.find("letter");
    if (letter == d.end() || !letter->is_string()) continue;
    // Letters match with their colon and in either case: "c:" fits the key "C:", a bare "C" does
    // not. The first match decides, even when its media is unusable.
    if (upper_ascii(letter->get_ref<const std::string&>()) != key) continue;
    auto media = d.find("media");
    return media != d.end() && media->is_string() ? media->get<std::string>() : "Unknown";
  }
  return "Unknown";
}

std::string drive_kind(platform::DiskKind kind, const Json& facts, const std::string& key) {
  switch (kind) {
    case platform::DiskKind::hdd: return "HDD";
    case platform::DiskKind::ssd: return "SSD";
    case platform::DiskKind::unknown: break;
  }
  // Script facts count only when the volume itself reports no kind, so they never override it.
  return script_media(facts, key);
}

}  // namespace

std::vector<DriveInfo> drives_from_volumes(const std::vector<platform::Volume>& volumes,
                                           const Json& system_facts, std::string system_drive) {
  // Only the case is evened out here, so the caller must pass "C:" rather than "C:\" for is_system
  // to match.
  system_drive = upper_ascii(system_drive);
  std::vector<DriveInfo> out;
  for (const platform::Volume& v : volumes) {
    if (v.removable || v.total == 0) continue;
    // The first volume with a given mount wins; later ones are dropped.
    if (std::any_of(out.begin(), out.end(),
                    [&](const DriveInfo& d) { return d.mount == v.mount; })) {
      continue;
    }
    const std::string key = drive_key(v.mount);
    DriveInfo d;
    d.mount = v.mount;
    d.label = v.label;
    d.kind = drive_kind(v.kind, system_facts, key);
    d.total = v.total;
    d.available = v.available;
    d.is_system = key == system_drive;
    out.push_back(std::move(d));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const DriveInfo& a, const DriveInfo& b) { return a.mount < b.mount; });
  return out;
}

std::vector<DriveInfo> list_drives(const Json& system_facts) {
  return drives_from_volumes(
      platform::list_volumes(), system_facts,
      platform::get_env("SystemDrive").value_or(platform::default_system_drive()));
}

Json drives_to_value(const std::vector<DriveInfo>& drives) {
  Json out = Json::array();
  for (const DriveInfo& d : drives) {
    out.push_back(Json{{"mount", d.mount},
                       {"label", d.label},
                       {"total", d.total},
                       {"available", d.available},
                       {"is_system", d.is_system},
                       {"kind", d.kind}});
  }
  return out;
}

}  // namespace trovik::diag
