// The script table, the script files and the runner.
#include "winps/winps.h"

#include <array>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <type_traits>

#include "base/hex.h"
#include "base/utf8.h"
#include "core/log.h"
#include "platform/child.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/launch.h"
#include "platform/paths.h"
#include "platform/process_info.h"
#include "winps/embedded.h"

namespace trovik::winps {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kScriptNames[] = {"system",    "startup",  "services", "tasks", "apps",
                                             "uninstall", "devtools", "gpu_info", "health"};
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr size_t kErrorChars = 500;
constexpr size_t kExcerptChars = 300;
constexpr int64_t kSlowMillis = 5000;
// ConvertTo-Json nests at most 100 levels; anything deeper is left as it is.
constexpr int kMaxUnwrapDepth = 256;

std::string_view embedded(std::string_view name) {
  for (size_t i = 0; i < kEmbeddedScriptCount; ++i) {
    if (kEmbeddedScripts[i].name == name) return kEmbeddedScripts[i].text;
  }
  return {};
}

std::string hashed_text(const Script& s) {
  std::string text(script_preamble());
  text += '\n';
  text += s.text;
  return text;
}

std::optional<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

// Picks the line a script's JSON is on: the first that starts (after blanks)
// with a brace, a bracket or a double quote; the whole text when none does.
std::string_view json_line(std::string_view text) {
  std::string_view rest = text;
  while (true) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view trimmed = trim_unicode(line);
    if (!trimmed.empty() && (trimmed[0] == '{' || trimmed[0] == '[' || trimmed[0] == '"')) {
      return line;
    }
    if (end == std::string_view::npos) return text;
    rest.remove_prefix(end + 1);
  }
}

// The JSON reader's own description ("parse error at line 1, column 2: ..."),
// without its exception-id prefix, always saying what was expected.
std::string parse_fault(const Json::parse_error& e) {
  std::string_view what = e.what();
  if (what.starts_with("[json.exception.")) {
    if (size_t close = what.find("] "); close != std::string_view::npos)
      what.remove_prefix(close + 2);
  }
  std::string fault(what);
  if (fault.find("expected") == std::string::npos) fault += "; expected valid JSON";
  return fault;
}

Result<Json> parse_output(std::string_view text) {
  std::string_view chosen = trim_unicode(json_line(text));
  bool too_deep = false;
  Json value = parse_outside_json(chosen, too_deep);
  if (too_deep) {
    core::log_too_deep_json("a PowerShell script");
    return err("Unexpected output from PowerShell (it nests deeper than " +
               std::to_string(kOutsideJsonDepth) +
               " levels): " + std::string(utf8_prefix(text, kExcerptChars)));
  }
  if (!value.is_discarded()) return unwrap_ps_arrays(std::move(value));
  // Not JSON: read again, as shallow as far as the fault, for the reader's
  // own words about it.
  try {
    return unwrap_ps_arrays(Json::parse(chosen));
  } catch (const Json::parse_error& e) {
    return err("Unexpected output from PowerShell (" + parse_fault(e) +
               "): " + std::string(utf8_prefix(text, kExcerptChars)));
  }
}

// What a finished run gives: its JSON, null for no output, or an error.
Result<Json> read_run(const platform::ChildOutput& run) {
  std::string out = lossy_utf8(run.out);
  std::string_view text = trim_unicode(out);
  while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  if (!text.empty()) return parse_output(text);
  if (run.exit_code == 0) return Json(nullptr);
  std::string errors = lossy_utf8(run.err);
  std::string_view trimmed = trim_unicode(errors);
  if (trimmed.empty()) return Json(nullptr);
  return err(std::string(utf8_prefix(trimmed, kErrorChars)));
}

struct RunnerSetup {
  std::string program;
  uint32_t time_limit_ms = kScriptTimeLimitMillis;
};

struct RunnerOverrides {
  std::mutex mutex;
  std::string program;
  uint32_t time_limit_ms = 0;
};

RunnerOverrides& overrides() {
  static auto* slot = new RunnerOverrides();  // never destroyed: scripts may run at exit
  return *slot;
}

RunnerSetup runner_setup() {
  auto& o = overrides();
  std::lock_guard lock(o.mutex);
  RunnerSetup setup;
  setup.program = o.program.empty() ? platform::powershell_program() : o.program;
  if (o.time_limit_ms != 0) setup.time_limit_ms = o.time_limit_ms;
  return setup;
}

// Whether the program is there to start (on PATH, or at the path named).
bool program_found(const std::string& program) {
  std::string path = platform::resolve_program(program);
  std::error_code ec;
  return !path.empty() && fs::exists(platform::utf8_to_path(path), ec);
}

Json unwrap(Json value, int depth) {
  if (depth > kMaxUnwrapDepth) return value;
  if (value.is_array()) {
    for (auto& element : value) element = unwrap(std::move(element), depth + 1);
    return value;
  }
  if (!value.is_object()) return value;
  if (value.size() == 2 && value.contains("Count")) {
    auto inner = value.find("value");
    if (inner != value.end() && inner->is_array()) return unwrap(std::move(*inner), depth + 1);
  }
  for (auto& member : value) member = unwrap(std::move(member), depth + 1);
  return value;
}

}  // namespace

using ScriptTable = std::array<Script, std::size(kScriptNames)>;
// Never destroyed, so a warm-up still waiting on a script when the process
// ends may look scripts up.
static_assert(std::is_trivially_destructible_v<ScriptTable>);

std::span<const Script> scripts() {
  static const ScriptTable table = [] {
    ScriptTable t;
    for (size_t i = 0; i < t.size(); ++i) t[i] = {kScriptNames[i], embedded(kScriptNames[i])};
    return t;
  }();
  return table;
}

const Script& script(std::string_view name) {
  for (const auto& s : scripts()) {
    if (s.name == name) return s;
  }
  core::panic("no script named " + std::string(name));
}

std::string_view script_preamble() { return embedded("preamble"); }

uint64_t fnv1a64(std::string_view bytes) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (char byte : bytes) {
    const auto c = static_cast<unsigned char>(byte);
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string script_file_name(const Script& s) {
  return "tvk-" + hex_number(fnv1a64(hashed_text(s)), 16) + ".ps1";
}

fs::path scripts_dir() { return core::data_dir() / "scripts"; }

Result<fs::path> write_script_file(const Script& s) {
  fs::path dir = scripts_dir();
  std::string file_name = script_file_name(s);
  fs::path path = dir / file_name;
  std::string content = std::string(kByteOrderMark) + hashed_text(s);
  // PowerShell runs what lies here: never from a folder someone else holds.
  // A folder that could not be made, or a file in its place, shows in the
  // write below with the system's error.
  using platform::PrivateFolder;
  const PrivateFolder folder = core::check_data_subfolder(dir);
  if (folder == PrivateFolder::link || folder == PrivateFolder::foreign ||
      folder == PrivateFolder::shared) {
    return err("Couldn't prepare a Windows check: the scripts folder is not the user's own");
  }
  if (read_whole(path) == content) return path;

  // The temporary's name starts with a dot, so the warm-up's clean-up of
  // old "tvk-" scripts never removes a file being written. Another run
  // having put the same bytes in place while this one's move was refused
  // (a running PowerShell holds the file) is success too.
  auto placed = platform::write_file_atomically(path, content);
  if (!placed && read_whole(path) != content) {
    return with_context("Couldn't prepare a Windows check: ", placed);
  }
  return path;
}

Result<Json> run_script(std::string_view name, const ScriptEnv& env, std::stop_token stop) {
  const Script& s = script(name);
  auto path = write_script_file(s);
  if (!path) return path.failure();

  auto started = std::chrono::steady_clock::now();
  RunnerSetup setup = runner_setup();
  platform::ChildCommand cmd{setup.program,
                             {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                              "-File", platform::path_to_utf8(*path)},
                             env};
  cmd.time_limit_ms = setup.time_limit_ms;
  cmd.stop = std::move(stop);
  // Where PowerShell is no part of the system its absence is no fault: said
  // once, not at every run.
  if (!platform::kSystemHasPowerShell && !program_found(cmd.program)) {
    static std::once_flag said;
    std::call_once(said, [] { core::write_log("INFO", kNoPowerShellHere); });
    return err(std::string(kNotOnThisSystem));
  }
  auto run = platform::run_child(cmd);
  if (!run) {
    core::write_log("ERROR", "PowerShell didn't start: " + run.error());
    if (!platform::kSystemHasPowerShell) return err(std::string(kNotOnThisSystem));
    return with_context("Couldn't start PowerShell: ", run);
  }
  // The program is ending: nobody waits for this result any more.
  if (run->stopped) return err("stopped: the program is ending", ErrorCode::cancelled);
  if (run->timed_out) {
    std::string text(kScriptTimedOut);
    core::write_log("ERROR", "script failed (" + std::string(name) + "): " + text);
    return err(std::move(text));
  }
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - started)
                    .count();
  if (millis > kSlowMillis) {
    core::write_log("INFO",
                    "slow script (" + std::to_string(millis) + " ms): " + std::string(name));
  }

  auto result = read_run(*run);
  if (!result)
    core::write_log("ERROR", "script failed (" + std::string(name) + "): " + result.error());
  return result;
}

Json unwrap_ps_arrays(Json value) { return unwrap(std::move(value), 0); }

void set_powershell_program(std::string program) {
  auto& o = overrides();
  std::lock_guard lock(o.mutex);
  o.program = std::move(program);
}

void set_script_time_limit(uint32_t millis) {
  auto& o = overrides();
  std::lock_guard lock(o.mutex);
  o.time_limit_ms = millis;
}

}  // namespace trovik::winps
