// The graphics checks: short verdicts about drivers, displays, the chip a
// game runs on, the Windows settings games care about, graphics memory,
// apps keeping the graphics card busy, video work and local AI. Good news is
// a verdict too, so the list also says what is fine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "gpu/info.h"
#include "gpu/live.h"
#include "gpu/models.h"
#include "logic/app_group.h"
#include "logic/gpu_usage.h"

namespace trovik::gpu {

// How a verdict reads, from fine to serious.
enum class IssueLevel { good, info, warn, bad };
// Who the check matters to.
enum class Audience { all, gaming, creating, ai };

// The texts the answers carry: "good", "info", "warn", "bad"; "all",
// "gaming", "creating", "ai".
std::string_view to_text(IssueLevel level);
std::string_view to_text(Audience audience);

struct GpuIssue {
  std::string_view id;  // the check that made it
  IssueLevel level = IssueLevel::good;
  Audience audience = Audience::all;
  std::string title;
  std::string detail;
  std::string fix;
  // "url:", "tool:", "gpu_pref:" or "end:" and what it acts on; a label
  // exactly when an action is set.
  std::optional<std::string> action;
  std::optional<std::string> action_label;
};

GpuIssue new_gpu_issue(std::string_view id, IssueLevel level, Audience audience, std::string title,
                       std::string detail);
GpuIssue with_fix(GpuIssue issue, std::string fix);
GpuIssue with_action(GpuIssue issue, std::string action, std::string label);
GpuIssue with_tool_action(GpuIssue issue, std::string_view action, std::string_view label);

// "bad" before "warn" before "info" before "good".
bool severity_less(IssueLevel a, IssueLevel b);

// Sorted by severity; equal levels keep their order.
void sort_gpu_issues(std::vector<GpuIssue>& issues);

// What the checks read; all of it belongs to the monitor except the
// graphics data (luids already matched) and the models.
struct GpuCheckInputs {
  const GraphicsInfo& info;
  const logic::GpuSnapshot& sample;
  const std::vector<logic::AppGroup>& groups;
  const AppStatsMap& stats;  // the last five minutes
  const std::vector<LocalModel>& models;
  uint64_t now = 0;      // Unix seconds
  uint32_t own_pid = 0;  // this program, which never competes
};

// Every check in its fixed order, sorted by severity. Never fails.
std::vector<GpuIssue> build_gpu_issues(const GpuCheckInputs& inputs);

// The eight keys; action and action_label null when absent.
Json gpu_issue_to_value(const GpuIssue& issue);

}  // namespace trovik::gpu
