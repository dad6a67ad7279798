/*
 * Builds the graphics report and sets the graphics preference stored for each program. A report
 * first renews the cached script data when it is due, then gathers the outside readings, and takes
 * the monitor lock last to combine them with the monitor's state. Setting a preference checks the
 * program, reads the earlier choice, writes the new one, logs the change and expires the cache.
 * The two paths share that cache, so a change makes the next report run the script again.
 */
#include "commands/graphics.h"

#include <algorithm>
#include <filesystem>

#include "app_state.h"
#include "base/utf8.h"
#include "core/log.h"
#include "gpu/nvidia.h"
#include "gpu/pref.h"
#include "gpu/report.h"
#include "platform/paths.h"
#include "platform/process_info.h"
#include "platform/words.h"
#include "store/app_registry.h"
#include "store/changes.h"
#include "store/settings.h"

namespace trovik::commands {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kGraphicsDataSecs = 300;
constexpr std::string_view kNotAProgram = "Trovik couldn't find that app's program file.";

// The age test adds to the fetch time instead of subtracting it from now, so a clock set back
// cannot wrap the unsigned difference. Data fetched at 1000 is kept at 1299 and due at 1300.
bool stale(const CachedValue& cache, uint64_t now, bool full) {
  return full || cache.value.is_null() || now >= cache.fetched_at + kGraphicsDataSecs;
}

// Runs the script when the cached graphics data is due; a failed run keeps
// the old value (and so runs again next time while it holds nothing).
void refresh_graphics_data(const AppState& state, uint64_t now, bool full,
                           const winps::NvidiaSmiPlaces& nvidia) {
  if (!stale(state.graphics_cache->snapshot(), now, full)) return;
  Json value = winps::probe_graphics(nvidia);
  if (value.is_null()) return;
  *state.graphics_cache->lock() = CachedValue{now, std::move(value)};
}

std::vector<Json> card_rows(const gpu::GraphicsInfo& info, const winps::NvidiaSmiPlaces& nvidia) {
  const bool has_nvidia =
      std::any_of(info.adapters.begin(), info.adapters.end(),
                  [](const gpu::GpuAdapter& a) { return a.vendor == gpu::GpuVendor::nvidia; });
  if (!has_nvidia) return {};
  auto out = winps::run_nvidia_smi(gpu::nvidia_card_query_args(), nvidia);
  return out ? gpu::parse_nvidia_smi_rows(*out) : std::vector<Json>{};
}

// An absolute path of an existing file (links followed) named "*.exe".
bool is_program_file(const std::string& exe) {
  const fs::path path = platform::utf8_to_path(exe);
  const std::string lower = lower_ascii(exe);
  if (!path.is_absolute() || lower.size() <= 3 || !lower.ends_with(".exe")) return false;
  std::error_code ec;
  // The error code overload makes a path that can't be examined count as no program instead of
  // throwing.
  return fs::is_regular_file(path, ec);
}

std::string file_name(const std::string& exe) {
  return lossy_utf8(platform::path_to_utf8(platform::utf8_to_path(exe).filename()));
}

}  // namespace

std::optional<std::string> read_gpu_pref(std::string_view exe) {
  return store::reg_get_long_string(gpu::kGpuPrefKey, exe);
}

store::RegStatus write_gpu_pref(std::string_view exe, uint32_t pref) {
  // The new value is built from the whole current one, because the registry write replaces
  // everything stored under that name.
  const std::string current = read_gpu_pref(exe).value_or("");
  return store::reg_set_string(gpu::kGpuPrefKey, exe, gpu::gpu_pref_value(current, pref));
}

Json graphics(const AppState& state, bool full, const GraphicsProbes& probes) {
  gpu::GraphicsReportInputs in;
  in.now = core::unix_now();
  refresh_graphics_data(state, in.now, full, probes.nvidia);
  in.info = gpu::parse_graphics_info(state.system_facts->snapshot(),
                                     state.graphics_cache->snapshot().value);
  in.nvidia_rows = card_rows(in.info, probes.nvidia);
  in.models = gpu::probe_model_server(probes.model_server);
  in.interval_ms = store::sample_interval_ms.load(std::memory_order_relaxed);
  in.own_pid = platform::current_pid();
  // Held until the answer is built, since the report reads the monitor state through this lock.
  auto monitor = state.monitor->lock();
  return gpu::graphics_report_answer(in, *monitor);
}

std::string gpu_pref_failure_text(const Error& failure) {
  return failure.code == ErrorCode::needs_admin ? std::string(platform::kSystemWords.change_denied)
                                                : failure.message;
}

Result<Json> set_gpu_pref(const AppState& state, const std::string& exe, uint32_t pref) {
  if (!is_program_file(exe) || pref > gpu::kMaxGpuPref) return err(std::string(kNotAProgram));
  // Read before the write replaces it; undo needs this earlier choice.
  const uint32_t old = gpu::gpu_pref_in(read_gpu_pref(exe).value_or(""));
  if (auto written = write_gpu_pref(exe, pref); !written) {
    if (written.error_code() != ErrorCode::needs_admin) return written.failure();
    // The text changes but the code stays, so a caller can still tell a denial from other
    // failures.
    return err(gpu_pref_failure_text(written.failure()), ErrorCode::needs_admin);
  }
  record_change(state, store::ChangeKind::gpu_pref,
                "Set " + file_name(exe) + " to " + std::string(gpu::gpu_pref_words(pref)),
                Json{{"exe", exe}, {"pref", old}});
  // Only the time is reset: the old value stays and still serves if the next script run fails.
  state.graphics_cache->lock()->fetched_at = 0;
  return Json{{"ok", true}};
}

}  // namespace trovik::commands
