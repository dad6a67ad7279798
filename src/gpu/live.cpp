/*
 * Joins the parsed adapters to the monitor's live counters and builds the JSON rows about apps
 * using the graphics card. match_adapter_luids has to run before gpu_app_rows, because a row finds
 * its chip through the matched key. The two row lists draw on different figures: the "apps" rows
 * add up the sample's processes afresh and are sorted, while the "others" rows take the loads
 * stored in the groups and keep their order.
 */
#include "gpu/live.h"

#include <algorithm>
#include <cmath>

#include "base/numbers.h"
#include "gpu/app_tables.h"

namespace trovik::gpu {
namespace {

constexpr uint64_t kAppRowMinVram = 52428800;  // 50 MiB
constexpr float kAppRowMinGpu = 0.5f;
constexpr size_t kAppRows = 20;
constexpr uint64_t kUserRowMinVram = 314572800;  // 300 MiB
constexpr float kUserRowMinGpu = 1.0f;
// Puts load and memory on one scale for match_lone_adapter: a busy figure of 50 weighs as much as
// 50000000 bytes of dedicated memory.
constexpr double kBusyWeight = 1000000.0;

bool claimed(const std::vector<GpuAdapter>& adapters, const std::string& key) {
  return std::any_of(adapters.begin(), adapters.end(),
                     [&](const GpuAdapter& a) { return a.luid == key; });
}

// The lone adapter without counters gets the busiest usage no adapter claims.
void match_lone_adapter(std::vector<GpuAdapter>& adapters,
                        const std::vector<logic::AdapterUsage>& usages) {
  GpuAdapter* lone = nullptr;
  for (GpuAdapter& a : adapters) {
    if (!a.luid.empty()) continue;
    // A second adapter without counters ends the attempt, since nothing would tell which usage
    // belongs to which.
    if (lone) return;
    lone = &a;
  }
  if (!lone) return;
  const logic::AdapterUsage* winner = nullptr;
  uint64_t best = 0;
  for (const logic::AdapterUsage& u : usages) {
    // Usages with neither memory nor load are passed over, so the adapter can stay unmatched.
    if (claimed(adapters, u.key) || !(u.dedicated > 0 || u.busy > 0)) continue;
    // The sum saturates; if it wrapped around, a very large score would turn into a small one and
    // lose. On equal scores the later usage wins.
    uint64_t score =
        saturating_add(u.dedicated, whole_bytes(static_cast<double>(u.busy) * kBusyWeight));
    if (!winner || score >= best) {
      winner = &u;
      best = score;
    }
  }
  if (winner) lone->luid = winner->key;
}

}  // namespace

const logic::AdapterUsage* find_adapter_usage(const std::vector<logic::AdapterUsage>& usages,
                                              std::string_view luid) {
  for (const logic::AdapterUsage& u : usages) {
    if (u.key == luid) return &u;
  }
  return nullptr;
}

const GpuAdapter* adapter_by_luid(const std::vector<GpuAdapter>& adapters, std::string_view luid) {
  // Unmatched adapters carry an empty luid, so without this test an empty text would find the
  // first of them.
  if (luid.empty()) return nullptr;
  for (const GpuAdapter& a : adapters) {
    if (a.luid == luid) return &a;
  }
  return nullptr;
}

float app_avg_cpu(const AppStatsMap& stats, const logic::AppGroup& app) {
  auto it = stats.find(app.key);
  return it == stats.end() ? app.cpu : it->second.cpu;
}

float app_avg_gpu(const AppStatsMap& stats, const logic::AppGroup& app) {
  auto it = stats.find(app.key);
  return it == stats.end() ? app.gpu : it->second.gpu;
}

void match_adapter_luids(std::vector<GpuAdapter>& adapters,
                         const std::vector<logic::AdapterUsage>& usages) {
  for (GpuAdapter& a : adapters) {
    // Clearing first makes a repeated call start afresh, so a key from earlier counters neither
    // lingers nor counts as claimed.
    a.luid.clear();
    for (const std::string& luid : a.luids) {
      if (find_adapter_usage(usages, luid)) {
        a.luid = luid;
        break;
      }
    }
  }
  // Has to follow the loop: only when all the exact matches are set is it known which usages are
  // claimed and whether a single adapter is left over.
  match_lone_adapter(adapters, usages);
}

Json engine_usage_to_value(const logic::GpuEngineUsage& e) {
  return Json{{"compute", json_f32(e.compute)},
              {"copy", json_f32(e.copy)},
              {"d3", json_f32(e.d3)},
              {"decode", json_f32(e.decode)},
              {"encode", json_f32(e.encode)}};
}

std::optional<GpuAppRow> next_gpu_app_row(const logic::AppGroup& app, const GpuRowContext& c) {
  const logic::GroupGpuUsage u = logic::group_gpu_usage(app.pids, c.sample.procs);
  // Either figure is enough to stay: an idle app holding 600 MiB gets a row, and so does one at 3
  // % with 10 MiB.
  if (u.vram < kAppRowMinVram && u.gpu < kAppRowMinGpu) return std::nullopt;
  const GpuAdapter* chip = adapter_by_luid(c.info.adapters, u.luid);
  auto stats = c.stats.find(app.key);
  Json row = Json::object();
  // Without statistics the average falls back to the load just added up from the sample, not to
  // the group's stored one that app_avg_gpu would give.
  row["avgGpu"] = json_f32(stats == c.stats.end() ? u.gpu : stats->second.gpu);
  // Both chip fields are null when no adapter has the luid of the app's usage.
  row["chip"] = chip ? Json(chip->name) : Json(nullptr);
  row["chipIntegrated"] = chip ? Json(chip->integrated) : Json(nullptr);
  row["cpu"] = json_f32(app.cpu);
  row["creator"] = is_creative_app(app);
  row["engines"] = engine_usage_to_value(u.engines);
  row["exe"] = app.exe;
  // Compared by key, so the focus app may be a different object from the group at hand.
  row["game"] = c.focus != nullptr && c.focus->key == app.key;
  row["gpu"] = json_f32(u.gpu);
  row["key"] = app.key;
  row["kind"] = to_text(app.kind);
  row["name"] = app.name;
  row["vram"] = u.vram;
  // The plain figures travel beside the JSON so that sorting needn't read them back out of it.
  return GpuAppRow{std::move(row), u.gpu, u.vram};
}

Json gpu_app_rows(const std::vector<logic::AppGroup>& groups, const GpuRowContext& context) {
  // All rows are gathered before the cut to 20, because only the sort shows which ones stay. Rows
  // equal in load and memory keep group order.
  std::vector<GpuAppRow> rows;
  for (const logic::AppGroup& g : groups) {
    if (auto row = next_gpu_app_row(g, context)) rows.push_back(std::move(*row));
  }
  // group_gpu_usage caps a load that is not a number at 100, so gpu always compares.
  std::stable_sort(rows.begin(), rows.end(), [](const GpuAppRow& a, const GpuAppRow& b) {
    if (a.gpu != b.gpu) return a.gpu > b.gpu;
    return a.vram > b.vram;
  });
  Json out = Json::array();
  for (size_t i = 0; i < rows.size() && i < kAppRows; ++i) out.push_back(std::move(rows[i].value));
  return out;
}

std::optional<Json> next_gpu_user_row(const logic::AppGroup& app, const logic::AppGroup& focus) {
  if (app.key == focus.key || app.kind == logic::AppKind::system) return std::nullopt;
  // One of the two limits is enough for a row. Written this way round, a load that is not a number
  // fails its test, and the memory alone decides.
  if (!(app.gpu >= kUserRowMinGpu || app.vram >= kUserRowMinVram)) return std::nullopt;
  return Json{{"cpu", json_f32(app.cpu)},
              {"gpu", json_f32(app.gpu)},
              {"key", app.key},
              {"name", app.name},
              {"vram", app.vram}};
}

Json gpu_user_rows(const std::vector<logic::AppGroup>& groups, const logic::AppGroup* focus) {
  Json out = Json::array();
  // Without a focus app the result is an empty array, not null.
  if (!focus) return out;
  for (const logic::AppGroup& g : groups) {
    if (auto row = next_gpu_user_row(g, *focus)) out.push_back(std::move(*row));
  }
  return out;
}

}  // namespace trovik::gpu
