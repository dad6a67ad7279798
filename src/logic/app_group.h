// App groups: the processes shown to the user as one app, with their summed
// loads, and their JSON form.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/json.h"
#include "logic/classify.h"

namespace trovik {
class JsonWriter;
}  // namespace trovik

namespace trovik::logic {

// One process inside an app group.
struct ProcInfo {
  uint32_t pid = 0;
  std::string name;
  float cpu = 0;  // share of the whole processor, percent
  uint64_t mem = 0;
  double disk_bps = 0;
  std::string cmd;  // at most 300 characters and "…"
};

struct AppGroup {
  std::string key;
  std::string name;
  AppKind kind = AppKind::app;
  std::string exe;
  std::string cwd;
  std::vector<uint32_t> pids;  // ascending
  uint64_t count = 0;
  float cpu = 0;  // summed, not clamped
  uint64_t mem = 0;
  double disk_bps = 0;
  float gpu = 0;  // capped at 100
  uint64_t vram = 0;
  uint64_t run_secs = 0;
  bool orphan = false;
  std::string about;
  std::vector<ProcInfo> procs;  // the busiest, at most 25
};

Json app_group_to_value(const AppGroup& group);

// The text of app_group_to_value with a "series" member of processor loads
// and a "can_end" member (whether ending the app may be offered) added,
// written straight from the record.
void write_app_group(JsonWriter& out, const AppGroup& group, std::span<const float> series,
                     bool can_end);

// Room the written group takes, near enough to size a buffer up front.
size_t app_group_text_size(const AppGroup& group, size_t series_length);

// A deep copy of every group, in order.
std::vector<AppGroup> clone_app_groups(const std::vector<AppGroup>& groups);

}  // namespace trovik::logic
