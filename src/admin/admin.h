// The elevated helper: the starting side (run_admin_helper and the parameter
// texts of the three modes) and the helper side (the modes themselves, run
// first thing at start-up, answering only through the exit code; they never
// log and never write a crash file).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/terminate.h"

namespace trovik::admin {

// ---- starting side ----------------------------------------------------------

// Variables handed to the helper on top of the program's environment.
using HelperEnv = std::vector<std::pair<std::string, std::string>>;

// Starts the program's own executable elevated with the parameter text (and
// the variables, where the system carries them over) and waits for it without
// a time limit: its exit code, or the cancelled code with the text
// "cancelled" (the prompt was declined), "Windows didn't start the admin
// helper." or the system's error text.
Result<uint32_t> run_admin_helper(std::string_view params, const HelperEnv& env = {});

// Logs an error other than a cancelled one at ERROR as "admin helper: {}"; gives
// the result back unchanged.
Result<uint32_t> log_admin_error(Result<uint32_t> result);

// How run_admin_helper starts the helper: the real elevation unless a test
// puts a launcher of its own in place (an empty one restores the real one).
using AdminLauncher = std::function<Result<uint32_t>(
    const std::filesystem::path& exe, std::string_view params, const HelperEnv& env)>;
void set_admin_launcher(AdminLauncher launcher);

// The parameter texts: the switch, a blank, then the ids joined by "," (kill,
// cleanup) or the four hex-encoded texts joined by blanks (startup). The kill
// text adds a blank and the start time of each listed process
// (admin_kill_times): an elevated process gets an environment of the
// system's making, so the parameters are the one way in.
std::string admin_kill_params(std::span<const uint32_t> pids,
                              std::span<const platform::ListedProcess> listed);
std::string admin_startup_params(std::string_view root, std::string_view sub, std::string_view name,
                                 bool enable);
std::string admin_cleanup_params(std::span<const std::string> ids);

// The start time of each listed process, which keeps the kill mode from
// ending one that took a listed id since: "pid:time" pairs joined by ",", in
// decimal.
std::string admin_kill_times(std::span<const platform::ListedProcess> listed);

// The pairs of that text; pieces that do not read as two decimal numbers are
// skipped, and a later pair for the same id wins.
std::map<uint32_t, uint64_t> parse_kill_times(std::string_view text);

// ---- argument codecs ----------------------------------------------------------

// The next argument of `rest` that decodes from hex to valid UTF-8 (odd
// lengths, non-hex pieces and invalid UTF-8 are skipped); `rest` is advanced
// past it. Nothing when the arguments run out.
std::optional<std::string> next_hex_arg(std::span<const std::string>& rest);

// The kill mode's process ids: pieces split at ",", trimmed, read as 32-bit
// decimal numbers; empty, non-numeric, too large and below-5 pieces skipped;
// duplicates kept.
std::vector<uint32_t> parse_kill_pids(std::string_view text);

// ---- startup items ------------------------------------------------------------

// Accepts root "HKCU:" or "HKLM:", sub "Run", "Run32" or "StartupFolder"
// (exact case) and a name that is not empty; else "Unknown startup item.".
Result<void> check_startup_location(std::string_view root, std::string_view sub,
                                    std::string_view name);

// "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\" + sub.
std::string startup_approved_key(std::string_view sub);

// The 12-byte StartupApproved value: 2 (on) or 3 (off), three zero bytes,
// then the time as a little-endian FILETIME when off, zeros when on.
std::array<uint8_t, 12> startup_approved_value(bool enable, uint64_t now_filetime);

// ---- helper side --------------------------------------------------------------

// One cleanup target as the cleanup mode sees it; `clean` deletes its old
// files and gives the bytes freed.
struct CleanupJob {
  std::string id;
  bool admin = false;  // of the "admin" group: the only ones this mode cleans
  std::function<uint64_t(uint64_t now_filetime)> clean;
};

// What the modes do to the system, so that tests can put fakes in place.
struct AdminOps {
  // Ends the process with exit code 1 through one handle, only while the
  // process under the id still has that start time.
  std::function<void(uint32_t pid, uint64_t start_time)> terminate;
  // The ids of the list, in order, that a fresh look still finds running.
  std::function<std::vector<uint32_t>(const std::vector<uint32_t>&)> still_running;
  std::function<void(uint32_t millis)> sleep_ms;
  // Creates or opens the key (HKLM when machine, else HKCU) and sets the
  // named REG_BINARY value; whether it was written.
  std::function<bool(bool machine, const std::string& key, const std::string& name,
                     std::span<const uint8_t> bytes)>
      set_binary_value;
  // The system time, 100-ns intervals since 1601.
  std::function<uint64_t()> now_filetime;
  // The cleanup targets in table order, folders resolved from the environment.
  std::function<std::vector<CleanupJob>()> cleanup_targets;
};

// The cleanup targets as the cleanup mode gets them from a higher layer.
using CleanupJobs = std::function<std::vector<CleanupJob>()>;

// The operations of the running system; without `cleanup_jobs` the cleanup
// mode finds no targets.
AdminOps real_admin_ops(CleanupJobs cleanup_jobs = {});

inline constexpr uint32_t kStartupWritten = 0;
inline constexpr uint32_t kStartupWriteFailed = 1;
inline constexpr uint32_t kStartupRejected = 90;

// When argument 1 is exactly "--admin-kill", "--admin-startup" or
// "--admin-cleanup", runs that mode and gives its exit code; nothing for every
// other command line.
std::optional<uint32_t> run_admin_mode(const std::vector<std::string>& args, const AdminOps& ops);

// run_admin_mode with the real operations, for start-up; hands the code to
// the starting side before giving it back.
std::optional<int> run_helper_mode(const std::vector<std::string>& args, CleanupJobs cleanup_jobs);

}  // namespace trovik::admin
