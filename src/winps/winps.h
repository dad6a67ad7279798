// The embedded PowerShell scripts: their table, their files in the data
// folder, the runner that turns what a script prints into one JSON value, and
// the two background jobs that fill the script caches of the shared state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cached_value.h"
#include "base/json.h"
#include "base/result.h"
#include "base/shared.h"
#include "core/runtime.h"
#include "platform/autostart.h"

namespace trovik::winps {

// Where the warm-up puts what it fetched: members of the shared state.
struct WarmTargets {
  SharedPtr<Json> system_facts;
  SharedPtr<Json> startup_items;
  SharedPtr<CachedValue> graphics_cache;
  SharedPtr<CachedValue> health_cache;
  // Where the sign-in items come from: the startup script, or the desktop's
  // autostart folders (Linux).
  platform::StartupSource startup_source = platform::kStartupSource;
};

namespace fs = std::filesystem;

// One embedded script: its name and its body (without the preamble).
struct Script {
  std::string_view name;
  std::string_view text;
};

// The nine scripts in table order: system, startup, services, tasks, apps,
// uninstall, devtools, gpu_info, health. A body not embedded yet is empty.
std::span<const Script> scripts();

// The script of that name; an unknown name is a bug.
const Script& script(std::string_view name);

// The text put ahead of every script.
std::string_view script_preamble();

// FNV-1a, 64 bits.
uint64_t fnv1a64(std::string_view bytes);

// "tvk-", the FNV-1a hash of preamble, line feed and body as 16 lower-case
// hex digits, ".ps1".
std::string script_file_name(const Script& script);

// The "scripts" folder of the data folder.
fs::path scripts_dir();

// Writes the script file (byte-order mark, preamble, line feed, body) unless
// it already holds exactly those bytes; gives its path. The bytes go to a
// temporary file first and are moved over the script file in one step, so no
// run ever sees a half-written script.
Result<fs::path> write_script_file(const Script& script);

// Variables set for one run on top of the program's environment.
using ScriptEnv = std::vector<std::pair<std::string, std::string>>;

// Runs the script in a hidden Windows PowerShell and reads its output as one
// JSON value (null when it printed nothing); failures are logged and given as
// the text for the user. Blocks until PowerShell has ended; once `stop` is
// asked to stop, PowerShell and what it started are ended and the run fails
// with the code `cancelled`.
Result<Json> run_script(std::string_view name, const ScriptEnv& env = {},
                        std::stop_token stop = {});

// Longest a script may run: after it PowerShell and whatever it started are
// ended and the run fails.
inline constexpr uint32_t kScriptTimeLimitMillis = 60'000;
inline constexpr std::string_view kScriptTimedOut =
    "The Windows check took too long and was stopped.";
// What a run fails with where the system has no PowerShell (Linux).
inline constexpr std::string_view kNotOnThisSystem =
    "This isn't available on this system: Windows PowerShell provides it.";

// The log's one line, where PowerShell is no part of the system, on what
// that leaves out.
inline constexpr std::string_view kNoPowerShellHere =
    "Windows PowerShell is not part of this system: what its scripts report (system details, "
    "startup services and tasks, graphics, health) stays empty here";

// For tests: the program started in place of Windows PowerShell (empty: the
// real one) and the time limit of every run (0: the usual one).
void set_powershell_program(std::string program);
void set_script_time_limit(uint32_t millis);

// Undoes Windows PowerShell 5.1's wrapping of arrays as {"Count": n,
// "value": [...]}, at every level.
Json unwrap_ps_arrays(Json value);

// Where nvidia-smi is looked for, in order, and how long one run may take.
struct NvidiaSmiPlaces {
  std::vector<std::string> programs;
  uint32_t time_limit_ms = 10000;
};

// "nvidia-smi.exe" on PATH, then the fixed folder of NVIDIA's driver.
NvidiaSmiPlaces nvidia_smi_places();

// nvidia-smi's standard output for the arguments (as UTF-8, invalid bytes
// replaced), from the first place where it runs and exits with 0 in time;
// nothing when every place fails. A run past the time limit, or one that
// `stop` cuts short, is ended and counts as failed.
std::optional<std::string> run_nvidia_smi(const std::vector<std::string>& args,
                                          const NvidiaSmiPlaces& places = nvidia_smi_places(),
                                          std::stop_token stop = {});

// The first word after the first "CUDA Version:", or empty text.
std::string cuda_version(std::string_view smi_output);

// The "gpu_info" script's result with "cuda" added when it is an object; null
// when the script failed or `stop` cut it short.
Json probe_graphics(const NvidiaSmiPlaces& places = nvidia_smi_places(), std::stop_token stop = {});

// The script warm-up, run once at start: removes stale script files, writes
// the nine current ones and fills system_facts, startup_items, graphics_cache
// and health_cache in that order (startup_items from the autostart folders
// where the targets say so). Runs synchronously; once `stop` is asked
// to stop, the script running is ended and no further one starts.
void warm_scripts(const WarmTargets& to, std::stop_token stop = {});

// warm_scripts as background work (a panic there goes to the crash
// handler); its handle, for a caller that must wait for the caches, has ended
// at once when it could not start.
core::WorkHandle start_warm_scripts(WarmTargets to);

// Runs the health script and stores a successful result with the time; a
// stop ends the script and stores nothing.
void refresh_health(const SharedPtr<CachedValue>& health_cache, std::stop_token stop = {});

}  // namespace trovik::winps
