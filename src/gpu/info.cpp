/*
 * Reads loosely typed JSON about the graphics hardware into plain records and applies the rules
 * that build on them. parse_graphics_info runs the readers for adapters, displays, crashes,
 * settings and preferences, and the small typed getters under them turn a missing key or a wrong
 * type into a default, so one bad field doesn't spoil the rest. An adapter's vendor and memory are
 * settled before its integrated flag, which depends on both. The live counter key of each adapter
 * stays empty here.
 */
#include "gpu/info.h"

#include <array>

#include "base/numbers.h"
#include "base/text.h"
#include "base/utf8.h"

namespace trovik::gpu {
namespace {

constexpr uint64_t kCrashWindowSecs = 2592000;  // 30 days

// ---- reading rules: a key of a non-object is missing; each type or its default

std::optional<bool> bool_of(const Json& object, std::string_view key) {
  // Absent and false stay apart, so each caller picks its own default. A number or a text such as
  // "true" counts as absent.
  const Json* v = json_member(object, key);
  if (v && v->is_boolean()) return v->get<bool>();
  return std::nullopt;
}

// A whole number from 0 up; a float, a negative number or anything else is 0.
uint64_t whole_number(const Json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  // JSON values can hold a non-negative number in signed form too, so that form is accepted after
  // a sign check.
  if (v.is_number_integer() && v.get<int64_t>() >= 0)
    return static_cast<uint64_t>(v.get<int64_t>());
  return 0;
}

// whole_number gives 0 for a bad value as well as for a real 0. The crash list asks here first, so
// that a bad element is dropped instead of becoming a crash at time 0.
bool is_whole_number(const Json& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0);
}

uint64_t u64_of(const Json& object, std::string_view key) {
  const Json* v = json_member(object, key);
  return v ? whole_number(*v) : 0;
}

// 32-bit fields keep the low bits of a larger number.
uint32_t u32_of(const Json& object, std::string_view key) {
  // For example, 4294967297 (2^32 + 1) reads as 1; it is not capped at the maximum.
  return static_cast<uint32_t>(u64_of(object, key) & 0xFFFFFFFFULL);
}

const Json& list_of(const Json& object, std::string_view key) {
  // Static, because a reference to it is returned. Otherwise the result points into the object
  // passed in and is valid only as long as that object.
  static const Json empty = Json::array();
  const Json* v = json_member(object, key);
  return v && v->is_array() ? *v : empty;
}

// Both texts must already be lower case. The id is compared by its ending, so "0x10de" and "10de"
// both match. Vendors are tried in turn by id or name, so an adapter with id "8086" and "radeon"
// in its name counts as amd.
GpuVendor vendor_of(std::string_view id, std::string_view lname) {
  if ((id.size() >= 4 && id.ends_with("10de")) ||
      contains_any(lname, {"nvidia", "geforce", "quadro"})) {
    return GpuVendor::nvidia;
  }
  if (id.ends_with("1002") || id.ends_with("1022") || contains_any(lname, {"amd", "radeon"})) {
    return GpuVendor::amd;
  }
  if (id.ends_with("8086") || contains_any(lname, {"intel"})) return GpuVendor::intel;
  return GpuVendor::other;
}

// Goes by name and memory, with a lower-case name expected. "amd radeon graphics" is integrated
// and "amd radeon rx 7600" is not. An Intel chip counts as discrete only with "arc" in its name
// and at least 2 GiB; an unknown vendor's chip counts as integrated below 1 GiB.
bool is_integrated(GpuVendor vendor, std::string_view lname, uint64_t vram) {
  if (vendor == GpuVendor::nvidia) return false;
  if (vendor == GpuVendor::amd) {
    return lname.find("graphics") != std::string_view::npos &&
           !contains_any(lname, {" rx", "pro w", "firepro"});
  }
  if (vendor == GpuVendor::intel) {
    return !(lname.find("arc") != std::string_view::npos && vram >= 2 * kGiB);
  }
  return vram < kGiB;
}

std::optional<GpuAdapter> parse_adapter(const Json& e) {
  GpuAdapter a;
  a.name = json_text(e, "name");
  if (is_virtual_adapter(a.name)) return std::nullopt;
  const std::string id = lower_ascii(trim_unicode(json_text(e, "vendorId")));
  const std::string lname = lower_ascii(a.name);
  a.vendor = vendor_of(id, lname);
  a.vram = u64_of(e, "vram");
  a.integrated = is_integrated(a.vendor, lname, a.vram);
  for (const Json& luid : list_of(e, "luids")) {
    // Empty texts are dropped because an empty luid on an adapter means that no live counters were
    // matched.
    if (luid.is_string() && !luid.get_ref<const std::string&>().empty()) a.luids.push_back(luid);
  }
  a.driver = json_text(e, "driver");
  a.driver_ts = u64_of(e, "driverTs");
  a.install_ts = u64_of(e, "installTs");
  return a;
}

DisplayInfo parse_display(const Json& e) {
  // Filled by position, so the order here must follow the fields of DisplayInfo. Swapping two
  // fields of the same type there would still compile and mix up the values.
  return {json_text(e, "name"),
          json_text(e, "adapter"),
          u32_of(e, "width"),
          u32_of(e, "height"),
          u32_of(e, "hz"),
          u32_of(e, "maxHz"),
          bool_of(e, "primary").value_or(false)};
}

GraphicsSetup parse_setup(const Json& graphics) {
  // A null value stands in for a missing section; each lookup in it then finds nothing and gives
  // the default.
  static const Json none;
  const Json* found = json_member(graphics, "setup");
  const Json& setup = found ? *found : none;
  const Json* found_ai = json_member(graphics, "ai");
  const Json& ai = found_ai ? *found_ai : none;
  GraphicsSetup s;
  s.hags = bool_of(setup, "hags");
  // The one switch here that defaults to on when nothing was reported.
  s.game_mode = bool_of(setup, "gameMode").value_or(true);
  s.power_plan = json_text(setup, "powerPlan");
  s.power_saver = bool_of(setup, "powerSaver").value_or(false);
  s.has_battery = bool_of(setup, "hasBattery").value_or(false);
  s.on_battery = bool_of(setup, "onBattery").value_or(false);
  s.wsl = bool_of(ai, "wsl").value_or(false);
  s.wsl_gpu = bool_of(ai, "wslGpu").value_or(false);
  s.wsl_cuda = bool_of(ai, "wslCuda").value_or(false);
  s.docker = bool_of(ai, "docker").value_or(false);
  s.cuda = json_text(graphics, "cuda");
  return s;
}

}  // namespace

GraphicsInfo parse_graphics_info(const Json& system_facts, const Json& graphics) {
  GraphicsInfo info;
  const Json& listed = list_of(graphics, "adapters");
  // The fallback looks at the raw list. If that holds nothing but virtual adapters, it is not
  // empty, so the system facts are not used and no adapters result.
  info.adapters = parse_gpu_adapters(listed.empty() ? list_of(system_facts, "gpus") : listed);
  for (const Json& d : list_of(graphics, "displays")) info.displays.push_back(parse_display(d));
  for (const Json& t : list_of(graphics, "crashes")) {
    if (is_whole_number(t)) info.crashes.push_back(whole_number(t));
  }
  info.setup = parse_setup(graphics);
  const Json& prefs = list_of(graphics, "prefs");
  size_t at = 0;
  while (auto pref = next_gpu_pref(prefs, at)) info.prefs.push_back(std::move(*pref));
  return info;
}

std::vector<GpuAdapter> parse_gpu_adapters(const Json& list) {
  std::vector<GpuAdapter> out;
  // A JSON object can be looped over as well, so without this test its values would be read as
  // adapters.
  if (!list.is_array()) return out;
  for (const Json& e : list) {
    if (auto a = parse_adapter(e)) out.push_back(std::move(*a));
  }
  return out;
}

std::optional<GpuPref> next_gpu_pref(const Json& list, size_t& at) {
  if (!list.is_array()) return std::nullopt;
  while (at < list.size()) {
    // The position moves on before the element is checked, so a skipped element is not read again
    // and the loop always ends.
    const Json& e = list[at++];
    std::string exe = json_text(e, "exe");
    if (!exe.empty()) return GpuPref{std::move(exe), u32_of(e, "pref")};
  }
  return std::nullopt;
}

bool is_virtual_adapter(std::string_view name) {
  return contains_any(lower_ascii(name),
                      {"basic render", "basic display", "remote display", "virtual", "parsec",
                       "mirage", "idd", "spacedesk", "citrix"});
}

// Makes two passes, so a discrete card with 8 GiB wins over an integrated chip reporting 16 GiB.
// The result points into the vector and is valid until that changes.
const GpuAdapter* main_gpu(const std::vector<GpuAdapter>& adapters) {
  auto best_of = [&](bool discrete_only) -> const GpuAdapter* {
    const GpuAdapter* best = nullptr;
    for (const GpuAdapter& a : adapters) {
      if (is_virtual_adapter(a.name) || (discrete_only && a.integrated)) continue;
      if (!best || a.vram >= best->vram) best = &a;
    }
    return best;
  };
  const GpuAdapter* discrete = best_of(true);
  return discrete ? discrete : best_of(false);
}

std::vector<uint64_t> recent_driver_crashes(const GraphicsInfo& info, uint64_t now) {
  const GpuAdapter* main = main_gpu(info.adapters);
  // The later of the two dates counts. Without a main adapter it is 0, so crashes are then
  // filtered by age alone.
  const uint64_t driver_date = main ? std::max(main->driver_ts, main->install_ts) : 0;
  std::vector<uint64_t> out;
  for (uint64_t t : info.crashes) {
    // Adding to the crash time avoids the wrap-around that now - 30 days would have for a small
    // now. With now at 3000000, a crash at 408000 is just kept. A crash at exactly the driver date
    // is dropped.
    if (saturating_add(t, kCrashWindowSecs) >= now && t > driver_date) out.push_back(t);
  }
  return out;
}

std::string clean_hw_name(std::string_view text) {
  std::string s(text);
  auto replace_all = [&s](std::string_view from, std::string_view to) {
    std::string out;
    size_t start = 0;
    // The search goes on after each match, so text just put in is not looked at again. Three
    // blanks in a row therefore become two, not one.
    for (size_t at; (at = s.find(from, start)) != std::string::npos; start = at + from.size()) {
      out.append(s, start, at - start);
      out += to;
    }
    out.append(s, start);
    s = std::move(out);
  };
  // Marks go before blanks, because removing one can leave a double blank: "Intel (R) Arc" becomes
  // "Intel  Arc" and then "Intel Arc".
  for (std::string_view mark : {"(R)", "(TM)", "(tm)"}) replace_all(mark, "");
  replace_all("  ", " ");
  return std::string(trim_unicode(s));
}

std::string_view to_text(GpuVendor vendor) {
  switch (vendor) {
    case GpuVendor::nvidia: return "nvidia";
    case GpuVendor::amd: return "amd";
    case GpuVendor::intel: return "intel";
    case GpuVendor::other: return "other";
  }
  // Reached only by a value outside the enum.
  return "other";
}

std::string_view driver_download_url(GpuVendor vendor) {
  if (vendor == GpuVendor::nvidia) return "https://www.nvidia.com/en-us/drivers/";
  if (vendor == GpuVendor::amd) return "https://www.amd.com/en/support/download/drivers.html";
  if (vendor == GpuVendor::intel) {
    return "https://www.intel.com/content/www/us/en/support/detect.html";
  }
  return {};
}

}  // namespace trovik::gpu
