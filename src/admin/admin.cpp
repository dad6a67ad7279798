/*
 * Builds the command lines for an elevated copy of the program and, inside that copy, carries them
 * out. The two sides share no memory: a params function writes a text, run_admin_helper starts the
 * executable with it, and run_helper_mode in the new process parses it back, so each writer here
 * has to stay in step with its parser. The modes act on the system through AdminOps and answer
 * with one number, the exit code. The launcher slot, guarded by its mutex, is the state kept
 * between calls.
 */
#include "admin/admin.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <type_traits>

#include "base/hex.h"
#include "base/json.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/log.h"
#include "platform/clock.h"
#include "platform/elevate.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "platform/terminate.h"
#include "store/app_registry.h"

namespace trovik::admin {
namespace {

constexpr std::string_view kKill = "--admin-kill";
constexpr std::string_view kStartup = "--admin-startup";
constexpr std::string_view kCleanup = "--admin-cleanup";
constexpr std::string_view kMachineRoot = "HKLM:";

constexpr uint32_t kKillWaitMillis = 800;
constexpr uint32_t kTerminatedExitCode = 1;
// The largest signed 32-bit number, so that the cast to int in run_helper_mode can't turn a huge
// cleanup into a negative code.
constexpr uint32_t kMaxCleanupCode = 2'147'483'647;

struct LauncherSlot {
  std::mutex mutex;
  AdminLauncher launcher;
};

LauncherSlot& launcher_slot() {
  static auto* slot = new LauncherSlot();  // never destroyed: commands may run at exit
  return *slot;
}

// Hands out a copy, so the lock is released before the launcher runs. The helper is waited for
// without a limit, and a lock held that long would block set_admin_launcher.
AdminLauncher current_launcher() {
  auto& slot = launcher_slot();
  std::lock_guard lock(slot.mutex);
  if (slot.launcher) return slot.launcher;
  return [](const std::filesystem::path& exe, std::string_view params, const HelperEnv& env) {
    return platform::run_elevated(exe, params, env);
  };
}

// Writes the head, a blank and the items: 12 and 7 with ',' after "--admin-kill" give
// "--admin-kill 12,7". Nothing is quoted, so an item must not hold a blank or the separator. No
// items leave the head with its trailing blank.
template <class Range>
std::string joined(std::string_view head, const Range& items, char sep) {
  std::string out(head);
  out += ' ';
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += sep;
    first = false;
    // Numbers need to_string here: += on a string would take an integer as a single character
    // code.
    if constexpr (std::is_integral_v<std::decay_t<decltype(item)>>) {
      out += std::to_string(item);
    } else {
      out += item;
    }
  }
  return out;
}

std::string_view arg_or_empty(const std::vector<std::string>& args, size_t i) {
  return i < args.size() ? std::string_view(args[i]) : std::string_view();
}

// Only processes that still have their listed start time are ended: an id
// without one may name a process that took it since the list was made.
uint32_t kill_mode(std::string_view list, std::string_view times_text, const AdminOps& ops) {
  std::vector<uint32_t> pids = parse_kill_pids(list);
  std::map<uint32_t, uint64_t> times = parse_kill_times(times_text);
  for (uint32_t pid : pids) {
    if (auto t = times.find(pid); t != times.end()) ops.terminate(pid, t->second);
  }
  // Ending a process takes a moment to show, so the count waits. It covers the whole parsed list,
  // including ids skipped above for want of a start time, so 0 means that none of them was found
  // running.
  ops.sleep_ms(kKillWaitMillis);
  return static_cast<uint32_t>(ops.still_running(pids).size());
}

uint32_t startup_mode(std::span<const std::string> rest, const AdminOps& ops) {
  std::vector<std::string> texts;
  while (auto text = next_hex_arg(rest)) texts.push_back(std::move(*text));
  // Counts the texts that decoded, not the arguments: five arguments of which one is not hex still
  // pass, with the other four taken in order.
  if (texts.size() != 4) return kStartupRejected;
  const std::string& root = texts[0];
  const std::string& sub = texts[1];
  const std::string& name = texts[2];
  const std::string& enable = texts[3];
  if (!check_startup_location(root, sub, name)) return kStartupRejected;
  // Elevated with another administrator's password, the current user here is
  // that administrator: a change under it would never reach the user who
  // asked. Only items of all users need the helper.
  if (root != kMachineRoot) return kStartupRejected;
  // Only the exact text "1" turns the item on; any other fourth text turns it off.
  auto value = startup_approved_value(enable == "1", ops.now_filetime());
  bool written = ops.set_binary_value(true, startup_approved_key(sub), name, value);
  return written ? kStartupWritten : kStartupWriteFailed;
}

uint32_t cleanup_mode(std::string_view list, const AdminOps& ops) {
  std::vector<std::string_view> wanted;
  for (size_t start = 0;;) {
    size_t comma = list.find(',', start);
    // For the last piece comma is npos, and substr cuts the oversized length at the end of the
    // list. An empty list gives one empty piece.
    wanted.push_back(list.substr(start, comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // Read once, so that each job measures age against the same moment.
  uint64_t now = ops.now_filetime();
  uint64_t freed = 0;
  for (const auto& job : ops.cleanup_targets()) {
    // The job's own flag decides first: a target outside the admin group is passed over even when
    // the list names it.
    if (!job.admin) continue;
    if (std::find(wanted.begin(), wanted.end(), job.id) == wanted.end()) continue;
    uint64_t bytes = job.clean(now);
    // Stops at the largest value instead of wrapping round, which would report a huge cleanup as a
    // small one.
    freed = bytes > UINT64_MAX - freed ? UINT64_MAX : freed + bytes;
  }
  // The code is in whole MiB, rounded down: 1,572,864 bytes (1.5 MiB) shift to 1, and anything
  // below 1 MiB gives 0.
  return static_cast<uint32_t>(std::min<uint64_t>(freed >> 20, kMaxCleanupCode));
}

constexpr const char* kHelperUsage =
    "usage: trovik --admin-kill PID[,PID...] PID:START[,PID:START...]\n"
    "       trovik --admin-startup ROOT SUB NAME ENABLE   (each as hex of its UTF-8)\n"
    "       trovik --admin-cleanup ID[,ID...]\n"
    "  The elevated helper modes, which Trovik starts itself for one job each;\n"
    "  the exit code is the answer. Start Trovik without them for its window.\n";

// What keeps a helper line from being one the program itself builds (the
// one list of the cleanup mode, the kill mode's ids naming a process and
// their start times, four texts the startup mode accepts), each in a
// sentence; none for such a line. The line still runs as its mode reads it.
std::vector<std::string> helper_line_problems(const std::vector<std::string>& args, uint32_t code) {
  std::vector<std::string> problems;
  // Present because run_helper_mode asks only after a mode has run, which takes at least two
  // arguments. For the same reason the last two branches below can take the mode to be the kill
  // mode.
  std::string_view mode = args[1];
  if (mode == kStartup) {
    for (size_t i = 2; i < args.size(); ++i) {
      auto text = hex_decode(args[i]);
      if (text && is_valid_utf8(*text)) continue;
      // Numbered from the first argument after the switch, so args[2] is called argument 1.
      problems.push_back("Argument " + std::to_string(i - 1) +
                         " of --admin-startup is not the hex of a text, so it was left out.");
    }
    if (code == kStartupRejected) {
      problems.emplace_back(
          "--admin-startup needs four texts, each as hex, that name a startup item of all "
          "users; nothing was changed.");
    }
  } else if (mode == kCleanup) {
    if (args.size() != 3) problems.emplace_back("--admin-cleanup takes one list of target ids.");
  } else if (parse_kill_pids(arg_or_empty(args, 2)).empty()) {
    problems.emplace_back("--admin-kill was given no process id to end, so nothing was ended.");
  } else if (args.size() != 4) {
    problems.emplace_back(
        "--admin-kill takes two lists, the process ids and their start times; a process "
        "whose start time is not given is not ended.");
  }
  return problems;
}

}  // namespace

// ---- starting side ----------------------------------------------------------

Result<uint32_t> run_admin_helper(std::string_view params, const HelperEnv& env) {
  auto exe = platform::current_exe();
  if (!exe) return err(platform::os_error_text(platform::last_os_error()));
  return current_launcher()(*exe, params, env);
}

Result<uint32_t> log_admin_error(Result<uint32_t> result) {
  if (!result && result.error_code() != ErrorCode::cancelled) {
    core::write_log("ERROR", "admin helper: " + result.error());
  }
  return result;
}

void set_admin_launcher(AdminLauncher launcher) {
  auto& slot = launcher_slot();
  std::lock_guard lock(slot.mutex);
  slot.launcher = std::move(launcher);
}

std::string admin_kill_params(std::span<const uint32_t> pids,
                              std::span<const platform::ListedProcess> listed) {
  std::string params = joined(kKill, pids, ',');
  // Without listed processes the text stops after the ids, and kill_mode, finding no start times,
  // then ends none of them.
  if (!listed.empty()) params += ' ' + admin_kill_times(listed);
  return params;
}

std::string admin_startup_params(std::string_view root, std::string_view sub, std::string_view name,
                                 bool enable) {
  // Hex keeps each text a single argument whatever blanks, quotes or other letters a startup
  // item's name holds. The flag travels the same way: "1" becomes "31".
  const std::string encoded[] = {hex_encode(root), hex_encode(sub), hex_encode(name),
                                 hex_encode(enable ? "1" : "0")};
  return joined(kStartup, encoded, ' ');
}

std::string admin_cleanup_params(std::span<const std::string> ids) {
  return joined(kCleanup, ids, ',');
}

std::string admin_kill_times(std::span<const platform::ListedProcess> listed) {
  std::string out;
  for (const auto& p : listed) {
    if (!out.empty()) out += ',';
    out += std::to_string(p.pid) + ':' + std::to_string(p.start_time);
  }
  return out;
}

std::map<uint32_t, uint64_t> parse_kill_times(std::string_view text) {
  std::map<uint32_t, uint64_t> times;
  for (size_t start = 0; start <= text.size();) {
    // The end of the text stands in for a missing comma, so after the last piece start becomes
    // size + 1 and the loop ends.
    size_t comma = std::min(text.find(',', start), text.size());
    std::string_view piece = text.substr(start, comma - start);
    const size_t colon = piece.find(':');
    if (colon != std::string_view::npos) {
      const auto pid = parse_whole<uint32_t>(piece.substr(0, colon));
      const auto time = parse_whole<uint64_t>(piece.substr(colon + 1));
      if (pid && time) times[*pid] = *time;
    }
    start = comma + 1;
  }
  return times;
}

// ---- argument codecs ----------------------------------------------------------

std::optional<std::string> next_hex_arg(std::span<const std::string>& rest) {
  while (!rest.empty()) {
    std::string_view arg = rest.front();
    // Advanced before decoding, so a bad argument is consumed too and the loop always moves on.
    // The view in arg stays valid, as the span doesn't own the strings.
    rest = rest.subspan(1);
    if (auto text = hex_decode(arg); text && is_valid_utf8(*text)) return text;
  }
  return std::nullopt;
}

std::vector<uint32_t> parse_kill_pids(std::string_view text) {
  std::vector<uint32_t> pids;
  for (size_t start = 0;;) {
    size_t comma = text.find(',', start);
    std::string_view piece = trim_unicode(text.substr(start, comma - start));
    // " 12, 4,x,12" gives 12 and 12: the 4 is under the floor and x is no number. The floor keeps
    // out 0 and 4, which on Windows are the idle process and System.
    if (auto pid = parse_whole<uint32_t>(piece); pid && *pid >= 5) pids.push_back(*pid);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return pids;
}

// ---- startup items ------------------------------------------------------------

Result<void> check_startup_location(std::string_view root, std::string_view sub,
                                    std::string_view name) {
  bool root_ok = root == "HKCU:" || root == "HKLM:";
  bool sub_ok = sub == "Run" || sub == "Run32" || sub == "StartupFolder";
  if (root_ok && sub_ok && !name.empty()) return {};
  return err("Unknown startup item.");
}

// The sub is appended unchecked; startup_mode runs check_startup_location first, which limits it
// to the three known names.
std::string startup_approved_key(std::string_view sub) {
  return "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\" +
         std::string(sub);
}

std::array<uint8_t, 12> startup_approved_value(bool enable, uint64_t now_filetime) {
  std::array<uint8_t, 12> value{};
  value[0] = enable ? 2 : 3;
  if (!enable) {
    // Lowest byte first: a time of 0x0102 puts 0x02 in value[4] and 0x01 in value[5]. Bytes 1 to 3
    // stay zero from the initialisation.
    for (size_t i = 0; i < 8; ++i) value[4 + i] = static_cast<uint8_t>(now_filetime >> (8 * i));
  }
  return value;
}

// ---- helper side --------------------------------------------------------------

AdminOps real_admin_ops(CleanupJobs cleanup_jobs) {
  AdminOps ops;
  ops.terminate = [](uint32_t pid, uint64_t start_time) {
    platform::end_listed({pid, start_time}, kTerminatedExitCode);
  };
  ops.still_running = [](const std::vector<uint32_t>& pids) {
    return platform::still_running(pids);
  };
  ops.sleep_ms = [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  ops.set_binary_value = [](bool machine, const std::string& key, const std::string& name,
                            std::span<const uint8_t> bytes) {
    platform::RegRoot root =
        machine ? platform::RegRoot::LocalMachine : platform::RegRoot::CurrentUser;
    return store::reg_set_value(root, key, name, store::kRegBinary, bytes).ok();
  };
  ops.now_filetime = [] { return platform::system_time_filetime(); };
  // An empty std::function would throw when cleanup_mode calls it, so a function giving an empty
  // list takes its place.
  ops.cleanup_targets =
      cleanup_jobs ? std::move(cleanup_jobs) : [] { return std::vector<CleanupJob>(); };
  return ops;
}

std::optional<uint32_t> run_admin_mode(const std::vector<std::string>& args, const AdminOps& ops) {
  // args[0] is the program itself; this check also keeps subspan(2) below within bounds, where it
  // may be empty.
  if (args.size() < 2) return std::nullopt;
  const std::string& mode = args[1];
  if (mode == kKill) return kill_mode(arg_or_empty(args, 2), arg_or_empty(args, 3), ops);
  if (mode == kStartup) return startup_mode(std::span(args).subspan(2), ops);
  if (mode == kCleanup) return cleanup_mode(arg_or_empty(args, 2), ops);
  return std::nullopt;
}

std::optional<int> run_helper_mode(const std::vector<std::string>& args, CleanupJobs cleanup_jobs) {
  auto code = run_admin_mode(args, real_admin_ops(std::move(cleanup_jobs)));
  // Nothing means an ordinary start, so the caller goes on to run the program.
  if (!code) return std::nullopt;
  // The mode has already run by now; the messages explain the line and don't change the code.
  if (auto problems = helper_line_problems(args, *code); !problems.empty()) {
    for (const std::string& problem : problems) {
      std::fputs(("trovik: " + problem + "\n").c_str(), stderr);
    }
    std::fputs(kHelperUsage, stderr);
  }
  platform::answer_elevated(*code);
  return static_cast<int>(*code);
}

}  // namespace trovik::admin
