/*
 * Assembles the graphics report as one JSON object from data gathered beforehand and the monitor's
 * live state. Adapters are first matched to their counters, because usage and history are looked
 * up by luid afterwards. The recent app statistics, the main card and the focus app are then
 * worked out once and shared by the sections that need them. Small helpers turn adapters, displays
 * and setup into values.
 */
#include "gpu/report.h"

#include <algorithm>
#include <cmath>

#include "gpu/checks.h"
#include "gpu/focus.h"
#include "gpu/game_tip.h"
#include "gpu/live.h"
#include "gpu/nvidia.h"
#include "logic/recent.h"

namespace trovik::gpu {
namespace {

// The recent window: 300 seconds of passes, at least 3.
uint64_t recent_window(uint64_t interval_ms) {
  // At 3000 ms this gives 100 passes. At 200000 ms it gives 1.5, rounded to 2 and then raised to
  // 3.
  const double n = std::round(300.0 / (static_cast<double>(interval_ms) / 1000.0));
  if (!(n >= 3)) return 3;
  // Converting a double of 2^64 or more to uint64_t is undefined, so it is capped first. An
  // interval of 0 divides to infinity and ends here.
  return n >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(n);
}

// An adapter without a luid or without history gives an empty array, not null.
Json busy_series(const logic::MonitorState& m, const std::string& luid) {
  Json out = Json::array();
  auto it = m.adapter_history.find(luid);
  if (luid.empty() || it == m.adapter_history.end()) return out;
  for (float v : it->second) out.push_back(json_f32(v));
  return out;
}

Json adapter_value(const GpuAdapter& a, const GraphicsReportInputs& in, const GpuAdapter* main,
                   const logic::MonitorState& m) {
  // Null when the monitor has no counters for this adapter. Its usage figures are then 0, and
  // "live" is what tells an unmeasured card from an idle one.
  const logic::AdapterUsage* use = find_adapter_usage(m.graphics.adapters, a.luid);
  const Json* row = nvidia_row_for(a, in.info.adapters, in.nvidia_rows);
  std::optional<std::string> nvidia_version;
  // Limited to NVIDIA because another vendor's four-part version could also pass the conversion
  // and give a meaningless number.
  if (a.vendor == GpuVendor::nvidia) nvidia_version = nvidia_driver_version(a.driver);
  Json v = Json::object();
  v["busy"] = use ? json_f32(use->busy) : Json(0);
  v["dedicated"] = use ? use->dedicated : 0;
  v["driver"] = lossy_utf8(a.driver);
  v["driverNvidia"] = nvidia_version ? Json(*nvidia_version) : Json(nullptr);
  v["driverTs"] = a.driver_ts;
  v["driverUrl"] = driver_download_url(a.vendor);
  v["engines"] = engine_usage_to_value(use ? use->engines : logic::GpuEngineUsage{});
  v["integrated"] = a.integrated;
  v["live"] = use != nullptr;
  v["main"] = main != nullptr && a.name == main->name;
  v["name"] = lossy_utf8(a.name);
  // Null both for other vendors' cards and for an NVIDIA card that no row could be paired with.
  v["nvidia"] = row ? *row : Json(nullptr);
  v["series"] = busy_series(m, a.luid);
  v["shared"] = use ? use->shared : 0;
  v["vendor"] = to_text(a.vendor);
  v["vram"] = a.vram;
  return v;
}

Json displays_value(const std::vector<DisplayInfo>& displays) {
  Json out = Json::array();
  for (const DisplayInfo& d : displays) {
    out.push_back(Json{{"adapter", lossy_utf8(d.adapter)},
                       {"height", d.height},
                       {"hz", d.hz},
                       {"max_hz", d.max_hz},
                       {"name", lossy_utf8(d.name)},
                       {"primary", d.primary},
                       {"width", d.width}});
  }
  return out;
}

Json setup_value(const GraphicsSetup& s) {
  return Json{{"game_mode", s.game_mode},
              {"hags", s.hags ? Json(*s.hags) : Json(nullptr)},
              {"has_battery", s.has_battery},
              {"on_battery", s.on_battery},
              {"power_plan", lossy_utf8(s.power_plan)},
              {"power_saver", s.power_saver}};
}

Json ai_value(const GraphicsSetup& s) {
  return Json{{"cuda", lossy_utf8(s.cuda)},
              {"docker", s.docker},
              {"wsl", s.wsl},
              {"wsl_cuda", s.wsl_cuda},
              {"wsl_gpu", s.wsl_gpu}};
}

// True when at least one adapter is built in and at least one is not. Two separate cards give
// false, and so does an empty list.
bool has_two_chips(const std::vector<GpuAdapter>& adapters) {
  auto built_in = [](const GpuAdapter& a) { return a.integrated; };
  return std::any_of(adapters.begin(), adapters.end(), built_in) &&
         !std::all_of(adapters.begin(), adapters.end(), built_in);
}

}  // namespace

Json graphics_report_answer(GraphicsReportInputs& in, const logic::MonitorState& m) {
  GraphicsInfo& info = in.info;
  // Changes in.info, which is why `in` is not const. It has to run before the checks and
  // adapter_value, which work from the matched adapters.
  match_adapter_luids(info.adapters, m.graphics.adapters);
  // The checks and the app rows both get these statistics, so they judge the apps over the same
  // window.
  const AppStatsMap stats = logic::recent_app_stats(m.snapshots, recent_window(in.interval_ms));
  const std::vector<GpuIssue> checks =
      build_gpu_issues({info, m.graphics, m.groups, stats, in.models, in.now, in.own_pid});
  // May be null: no adapter is then marked as main, and "fit" and "fitCard" are null.
  const GpuAdapter* main = main_gpu(info.adapters);
  // Passed to both "apps" and "others", so the two sections agree on which app is in focus.
  const logic::AppGroup* focus = find_focus_app(m.groups);

  Json adapters = Json::array();
  for (const GpuAdapter& a : info.adapters) adapters.push_back(adapter_value(a, in, main, m));
  Json check_values = Json::array();
  for (const GpuIssue& issue : checks) check_values.push_back(gpu_issue_to_value(issue));
  Json models = Json::array();
  for (const LocalModel& model : in.models) models.push_back(local_model_to_value(model));

  Json out = Json::object();
  // Tells whether the monitor has counters for any adapter, so zeros in the report can be told
  // from missing measurements.
  out["counters"] = !m.graphics.adapters.empty();
  out["adapters"] = std::move(adapters);
  out["twoChips"] = has_two_chips(info.adapters);
  out["displays"] = displays_value(info.displays);
  out["setup"] = setup_value(info.setup);
  out["ai"] = ai_value(info.setup);
  out["checks"] = std::move(check_values);
  out["apps"] = gpu_app_rows(m.groups, {info, m.graphics, stats, focus});
  out["verdict"] = game_tip_to_value(build_game_tip(m, in.interval_ms));
  out["others"] = gpu_user_rows(m.groups, focus);
  out["fit"] = main ? model_fit_to_value(model_fit(main->vram)) : Json(nullptr);
  out["fitCard"] = main ? Json(lossy_utf8(main->name)) : Json(nullptr);
  out["models"] = std::move(models);
  // Milliseconds to seconds, with the fraction kept: 1500 gives 1.5.
  out["interval"] = static_cast<double>(in.interval_ms) / 1000.0;
  return out;
}

}  // namespace trovik::gpu
