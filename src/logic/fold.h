// Folding the processes of one sampling pass into app groups.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "logic/app_group.h"

namespace trovik::logic {

// One process of one sampling pass. Texts are valid UTF-8 (undecodable parts
// are U+FFFD) and empty when the system gives none.
struct ProcessSample {
  std::string name;
  std::string exe;
  std::string cmd;  // arguments joined by single blanks
  std::string cwd;
  std::optional<uint32_t> parent;  // none when the system reports id 0
  uint64_t mem = 0;                // working set, bytes
  double disk_bps = 0;
  uint64_t run_secs = 0;
  uint32_t pid = 0;
  float cpu = 0;  // share of the whole processor, percent, 0 to 100
};

// This program and the processes of its window's web view, which belong to
// its own group whatever folder they were started from.
struct OwnProcesses {
  uint32_t pid = 0;  // this program; 0 for none
  // The view's browser process, as the view tells it (WebView2); its
  // descendants come with it. On Linux the web view's processes are found
  // by name among the program's children instead.
  std::vector<uint32_t> view = {};
};

// The app groups of one pass, busiest first (processor, then memory), with
// gpu and vram left at 0 for the sampler to fill in.
std::vector<AppGroup> fold_processes(const std::vector<ProcessSample>& samples,
                                     const OwnProcesses& own = {});

// What this instance of the program uses: its own process and its window's
// view's, added up. Another copy of the program running beside it shares its
// app group, not this.
struct OwnLoad {
  float cpu = 0;  // share of the whole processor, percent
  uint64_t mem = 0;
};

// This instance's load in one pass; none when its own process is not among
// the samples (before the first pass).
std::optional<OwnLoad> own_load(const std::vector<ProcessSample>& samples, const OwnProcesses& own);

}  // namespace trovik::logic
