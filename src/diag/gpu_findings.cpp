/*
 * Turns the graphics checks into overview findings. The driver crashes of the past week are
 * counted first, because the score of a crash issue depends on that count. Each issue then goes
 * through gpu_issue_finding, where score_of decides both whether it is shown and how high it
 * ranks, and the survivors are appended as one group.
 */
#include "diag/gpu_findings.h"

#include <algorithm>

#include "base/numbers.h"
#include "core/log.h"
#include "gpu/live.h"
#include "logic/recent.h"
#include "platform/process_info.h"

namespace trovik::diag {
namespace {

constexpr std::string_view kEndPrefix = "end:";

uint64_t crashes_this_week(const gpu::GraphicsInfo& info, uint64_t now) {
  const std::vector<uint64_t> recent = gpu::recent_driver_crashes(info, now);
  return static_cast<uint64_t>(std::count_if(recent.begin(), recent.end(), [now](uint64_t t) {
    // The first test keeps t + kWeekSecs from wrapping around: a time that close to the maximum
    // counts as recent. A crash exactly one week old still counts.
    return t > UINT64_MAX - kWeekSecs || t + kWeekSecs >= now;
  }));
}

// The score of a serious check; none for one the overview leaves out.
std::optional<uint32_t> score_of(const gpu::GpuIssue& i, uint64_t recent) {
  using enum gpu::IssueLevel;
  // Every score given here is above kLowScoreLimit, so any graphics finding displaces "all_clear".
  if (i.id == "gpu_hogs" && i.level == warn && i.audience == gpu::Audience::all) return 45;
  // With no recent crash the issue gives no finding, whatever its level; 1 or 2 crashes score 36,
  // 3 or more score 50.
  if (i.id == "driver_crashes" && (i.level == warn || i.level == bad) && recent >= 1) {
    return recent <= 2 ? 36 : 50;
  }
  if (i.id == "vram_full" && i.level == bad) return 60;
  if (i.id == "wrong_gpu" && i.level == bad) return 62;
  return std::nullopt;
}

}  // namespace

std::optional<Finding> gpu_issue_finding(const gpu::GpuIssue& issue, uint64_t recent) {
  const std::optional<uint32_t> score = score_of(issue, recent);
  if (!score) return std::nullopt;
  Finding f = new_scored_finding("gpu_" + std::string(issue.id), *score, issue.title, issue.detail);
  if (!issue.fix.empty()) f.fixes.push_back(issue.fix);
  const std::string_view action = issue.action ? std::string_view(*issue.action) : "";
  // The rest of the action after the prefix is the group key: "end:abc" gives group_key "abc" with
  // the action "end_group". Any other action, or none, leads to the graphics page.
  if (action.starts_with(kEndPrefix)) {
    f.group_key = std::string(action.substr(kEndPrefix.size()));
    f.action = "end_group";
  } else {
    f.action = "open_graphics";
  }
  return f;
}

void add_gpu_findings(const FindingContext& c, std::vector<Finding>& findings) {
  const logic::MonitorState& m = c.monitor;
  if (m.snapshots.size() < logic::kMinSnapshots) return;
  // A copy, since the inputs are const in the context and the adapters are handed on to be matched
  // with the monitor's live ones.
  gpu::GraphicsInfo info = c.inputs.graphics;
  gpu::match_adapter_luids(info.adapters, m.graphics.adapters);
  const gpu::AppStatsMap stats = logic::recent_app_stats(m.snapshots, c.window);
  const uint64_t now = m.clock ? m.clock->unix_now() : core::unix_now();
  const uint64_t recent = crashes_this_week(info, now);
  const std::vector<gpu::LocalModel> no_models;
  const std::vector<gpu::GpuIssue> issues = gpu::build_gpu_issues(
      {info, m.graphics, m.groups, stats, no_models, now, platform::current_pid()});
  std::vector<Finding> more;
  for (const gpu::GpuIssue& issue : issues) {
    if (auto f = gpu_issue_finding(issue, recent)) more.push_back(std::move(*f));
  }
  append_findings(findings, std::move(more));
}

}  // namespace trovik::diag
