// The script warm-up, the health refresh and the graphics probe.
#include <set>

#include "base/utf8.h"
#include "core/log.h"
#include "core/runtime.h"
#include "platform/child.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "winps/winps.h"

namespace trovik::winps {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCudaMarker = "CUDA Version:";

// Deletes every "tvk-" entry that is not a current script file.
void remove_stale_files(const fs::path& dir, const std::set<std::string>& current) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // A folder that can't be opened, such as one not made yet, simply means there is nothing to
  // clear.
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = platform::path_to_utf8(it->path().filename());
    if (name.starts_with("tvk-") && !current.contains(name)) {
      // A file that can't be deleted stays where it is and the walk goes on to the next entry.
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

// An invalid byte has length 0 and counts as one byte here, so the loops in cuda_version always
// move forward.
size_t next_code_point(std::string_view s, size_t i) {
  size_t len = utf8_sequence_length(s, i);
  return len == 0 ? 1 : len;
}

// An invalid byte is no space, so it ends up inside the word rather than ending it.
bool space_at(std::string_view s, size_t i) {
  size_t len = utf8_sequence_length(s, i);
  return len != 0 && is_unicode_space(utf8_decode(s, i, len));
}

}  // namespace

NvidiaSmiPlaces nvidia_smi_places() {
  return {{"nvidia-smi.exe", platform::nvidia_smi_fixed_path()}};
}

std::optional<std::string> run_nvidia_smi(const std::vector<std::string>& args,
                                          const NvidiaSmiPlaces& places, std::stop_token stop) {
  for (const std::string& program : places.programs) {
    platform::ChildCommand cmd{program, args, {}};
    // The limit holds for each place separately: with two places and the default 10000 ms, the
    // whole search may take about 20 seconds.
    cmd.time_limit_ms = places.time_limit_ms;
    cmd.stop = stop;
    auto run = platform::run_child(cmd);
    if (run && !run->timed_out && run->exit_code == 0) return lossy_utf8(run->out);
  }
  return std::nullopt;
}

// For "| CUDA Version: 12.4     |" the rest begins at " 12.4", the first loop skips the blank, the
// second stops at the next one, and "12.4" is returned.
std::string cuda_version(std::string_view out) {
  size_t at = out.find(kCudaMarker);
  if (at == std::string_view::npos) return {};
  std::string_view rest = out.substr(at + kCudaMarker.size());
  // Text after a second marker is dropped; without one, find gives npos and substr keeps
  // everything.
  rest = rest.substr(0, rest.find(kCudaMarker));
  size_t start = 0;
  while (start < rest.size() && space_at(rest, start)) start += next_code_point(rest, start);
  size_t end = start;
  while (end < rest.size() && !space_at(rest, end)) end += next_code_point(rest, end);
  return std::string(rest.substr(start, end - start));
}

Json probe_graphics(const NvidiaSmiPlaces& places, std::stop_token stop) {
  auto result = run_script("gpu_info", {}, stop);
  if (!result) return nullptr;
  Json value = std::move(*result);
  // A script that printed nothing gives null, which indexing with a key would turn into an object;
  // an array would throw. Both pass through unchanged.
  if (value.is_object()) {
    auto smi = run_nvidia_smi({}, places, stop);
    // A failed nvidia-smi leaves "cuda" empty but keeps the script's result.
    value["cuda"] = smi ? cuda_version(*smi) : std::string();
  }
  return value;
}

void warm_scripts(const WarmTargets& to, std::stop_token stop) {
  fs::path dir = scripts_dir();
  // Nothing is cleared in a folder that is not the user's own.
  if (core::ready_data_subfolder(dir)) {
    // File names carry a hash of the script's text, so a changed script gets a new name and its
    // old file is missing from this set.
    std::set<std::string> current;
    for (const auto& s : scripts()) current.insert(script_file_name(s));
    remove_stale_files(dir, current);
    platform::remove_stale_temporaries(dir, ".tvk-");
  }
  // A failed write can be ignored, as run_script writes the file again before each run and reports
  // the error itself.
  for (const auto& s : scripts()) (void)write_script_file(s);

  // A program that is ending starts no further script.
  if (stop.stop_requested()) return;
  // A failed run leaves the earlier value in place.
  if (auto facts = run_script("system", {}, stop)) *to.system_facts->lock() = std::move(*facts);
  if (stop.stop_requested()) return;
  if (to.startup_source == platform::StartupSource::autostart) {
    if (auto items = platform::autostart_items()) *to.startup_items->lock() = std::move(*items);
  } else if (auto items = run_script("startup", {}, stop)) {
    *to.startup_items->lock() = std::move(*items);
  }
  if (stop.stop_requested()) return;
  if (Json graphics = probe_graphics(nvidia_smi_places(), stop); !graphics.is_null()) {
    uint64_t now = core::unix_now();
    *to.graphics_cache->lock() = CachedValue{now, std::move(graphics)};
  }
  if (stop.stop_requested()) return;
  // Stamped before the script runs, while the value stays as it was; a failed refresh keeps this
  // time, a successful one replaces both.
  to.health_cache->lock()->fetched_at = core::unix_now();
  refresh_health(to.health_cache, stop);
}

core::WorkHandle start_warm_scripts(WarmTargets to) {
  // The job owns its copy of the targets, since it may outlive this call.
  auto started = core::background_work().start(
      [to = std::move(to)](std::stop_token stop) { warm_scripts(to, stop); });
  if (!started) {
    core::write_log("ERROR", "script warm-up: " + started.error());
    return core::WorkHandle();
  }
  return *started;
}

void refresh_health(const SharedPtr<CachedValue>& health_cache, std::stop_token stop) {
  auto report = run_script("health", {}, std::move(stop));
  if (!report) return;
  uint64_t now = core::unix_now();
  *health_cache->lock() = CachedValue{now, std::move(*report)};
}

}  // namespace trovik::winps
