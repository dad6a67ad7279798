// The graphics findings of the overview: an app hogging the graphics card, a
// crashing graphics driver, full graphics memory and a game on the wrong
// chip, made from the graphics checks when they are serious.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "diag/finding.h"
#include "diag/overview.h"
#include "gpu/checks.h"

namespace trovik::diag {

// The finding one graphics check gives, or none. `recent` counts the driver
// crashes of the last 7 days that came after the driver.
std::optional<Finding> gpu_issue_finding(const gpu::GpuIssue& issue, uint64_t recent);

// Appends the graphics findings (only once the ring holds 3 snapshots),
// dropping "all_clear" when one of them is felt. Runs under the monitor lock.
void add_gpu_findings(const FindingContext& context, std::vector<Finding>& findings);

}  // namespace trovik::diag
