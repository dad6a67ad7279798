/*
 * Decides a process's kind by holding its name, path and command line against constant tables, and
 * cuts the stems and folder names by which processes are grouped. Names pass through exe_stem and
 * must equal a table entry, while paths and command lines are lowered and searched for fragments.
 * classify_process runs the tests in order of precedence, and is_agent_process repeats just the
 * part that leads to an agent, so the two must change together. The views handed back point into
 * the caller's argument or into constant text, never into a local copy.
 */
#include "logic/classify.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "base/utf8.h"
#include "platform/windows_rules.h"

namespace trovik::logic {
namespace {

// A stem found here makes the process an agent without a look at its command line.
constexpr std::array<std::string_view, 9> kAgentExes = {
    "claude", "codex", "aider", "cursor-agent", "opencode", "goose", "gemini", "amp", "cline"};

// These stems count as an agent only when the command line also names a package from
// kAgentPackages. Each is in kDevRuntimes too, so a plain "node server.js" ends as dev.
constexpr std::array<std::string_view, 5> kAgentInterpreters = {"node", "python", "pythonw", "bun",
                                                                "deno"};

constexpr std::array<std::string_view, 11> kAiExes = {
    "ollama",       "ollama app", "ollama_llama_server", "lm studio", "lms",
    "llama-server", "llama-cli",  "koboldcpp",           "jan",       "gpt4all",
    "localai"};

constexpr std::array<std::string_view, 2> kPythonExes = {"python", "pythonw"};

// Looked for anywhere in the lowered command line, so a folder name is enough: "python
// D:\ComfyUI\main.py" matches "comfyui". Entries must be lower case.
constexpr std::array<std::string_view, 5> kAiPythonModules = {
    "comfyui", "text-generation-webui", "vllm", "llama_cpp", "stable-diffusion"};

// Also read by the folding through is_dev_runtime: a stem added here changes the kind, lets such a
// parent take in nearly all its children, and puts the project folder into the group key.
constexpr std::array<std::string_view, 20> kDevRuntimes = {
    "node",   "python", "pythonw", "py",       "java",  "javaw", "dotnet",
    "deno",   "bun",    "ruby",    "php",      "go",    "cargo", "rustc",
    "gradle", "mvn",    "uvicorn", "gunicorn", "flask", "hugo"};

// Kept apart from kDevRuntimes because these affect the kind alone; the folding does not treat
// them as runtimes.
constexpr std::array<std::string_view, 20> kDevServices = {"docker desktop",
                                                           "com.docker.backend",
                                                           "com.docker.build",
                                                           "dockerd",
                                                           "vmmem",
                                                           "vmmemwsl",
                                                           "postgres",
                                                           "mysqld",
                                                           "mariadbd",
                                                           "redis-server",
                                                           "mongod",
                                                           "nginx",
                                                           "httpd",
                                                           "caddy",
                                                           "devenv",
                                                           "msbuild",
                                                           "vbcscompiler",
                                                           "rust-analyzer",
                                                           "esbuild",
                                                           "tsserver"};

// Matched inside a normalised path, hence lower case and backslashes only. The separators at both
// ends make whole folder names match, so "\my ea games\" does not count as "\ea games\".
constexpr std::array<std::string_view, 13> kGameFolders = {
    "\\steamapps\\common\\", "\\epic games\\",      "\\gog galaxy\\games\\",
    "\\gog games\\",         "\\xboxgames\\",       "\\riot games\\",
    "\\ea games\\",          "\\electronic arts\\", "\\ubisoft game launcher\\games\\",
    "\\battle.net\\games\\", "\\rockstar games\\",  "\\amazon games\\library\\",
    "\\itch\\apps\\"};

constexpr std::array<std::string_view, 10> kGameExcludedWords = {
    "launcher", "crashhandler",    "crashreport", "unitycrashhandler", "easyanticheat",
    "battleye", "redistributable", "vc_redist",   "dxsetup",           "uninst"};

// The closing backslash keeps out sibling folders: "c:\windows.old\x.exe" does not match
// "c:\windows\".
constexpr std::array<std::string_view, 3> kWindowsPrefixes = {"c:\\windows\\", "\\systemroot\\",
                                                              "\\??\\c:\\windows\\"};

// The pattern must be lower case, since it is searched for in a lowered command line. The name is
// shown to the user and also forms the group key: "Claude Code" becomes "agent:claude-code" in the
// folding.
struct AgentPackage {
  std::string_view pattern;
  std::string_view name;
};

// Searched in this order: the scoped package name first, then looser names.
constexpr std::array<AgentPackage, 6> kAgentPackages = {{
    {"@anthropic-ai/claude-code", "Claude Code"},
    {"claude-code", "Claude Code"},
    {"@openai/codex", "Codex CLI"},
    {"@google/gemini-cli", "Gemini CLI"},
    {"aider", "Aider"},
    {"opencode", "opencode"},
}};

// Matched by name alone, so a process with no readable path is still system when its id is 1000 or
// more.
constexpr std::array<std::string_view, 49> kSystemProcesses = {"system",
                                                               "registry",
                                                               "memory compression",
                                                               "smss",
                                                               "csrss",
                                                               "wininit",
                                                               "services",
                                                               "lsass",
                                                               "svchost",
                                                               "fontdrvhost",
                                                               "dwm",
                                                               "winlogon",
                                                               "msmpeng",
                                                               "nissrv",
                                                               "mpdefendercoreservice",
                                                               "searchindexer",
                                                               "searchprotocolhost",
                                                               "searchfilterhost",
                                                               "spoolsv",
                                                               "audiodg",
                                                               "wudfhost",
                                                               "securityhealthservice",
                                                               "sgrmbroker",
                                                               "tiworker",
                                                               "trustedinstaller",
                                                               "wmiprvse",
                                                               "compattelrunner",
                                                               "secure system",
                                                               "lsaiso",
                                                               "ctfmon",
                                                               "searchhost",
                                                               "startmenuexperiencehost",
                                                               "shellexperiencehost",
                                                               "textinputhost",
                                                               "lockapp",
                                                               "smartscreen",
                                                               "sihost",
                                                               "taskhostw",
                                                               "explorer",
                                                               "runtimebroker",
                                                               "dllhost",
                                                               "conhost",
                                                               "usocoreworker",
                                                               "mousocoreworker",
                                                               "wuauclt",
                                                               "musnotification",
                                                               "musnotifyicon",
                                                               "dashost",
                                                               "msdtc"};

// The size written in each table must equal its number of entries. Too many entries fail to
// compile, but too few leave empty views at the end, which an empty stem would equal.
template <size_t N>
bool in_table(const std::array<std::string_view, N>& table, std::string_view stem) {
  return std::find(table.begin(), table.end(), stem) != table.end();
}

std::string_view trim_trailing_separators(std::string_view s) {
  while (!s.empty() && platform::is_separator(s.back())) s.remove_suffix(1);
  return s;
}

// ASCII lower case with "/" read as "\".
std::string normalise_path(std::string_view path) {
  std::string out = lower_ascii(path);
  // The folder tables are written with backslashes, so "D:/SteamApps/common/x.exe" has to become
  // "d:\steamapps\common\x.exe" before it can match.
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

bool is_game_normalised(std::string_view norm) {
  if (!contains_any(norm, kGameFolders)) return false;
  // Only the file name is tested for the excluded words, so a game kept in a folder called
  // "launcher" still counts as a game.
  return !contains_any(path_file_name(norm), kGameExcludedWords);
}

bool is_windows_normalised(std::string_view norm) {
  return std::any_of(kWindowsPrefixes.begin(), kWindowsPrefixes.end(),
                     [&](std::string_view p) { return norm.starts_with(p); });
}

}  // namespace

bool is_agent_interpreter(std::string_view stem) { return in_table(kAgentInterpreters, stem); }

bool is_dev_runtime(std::string_view stem) { return in_table(kDevRuntimes, stem); }

// Expects a stem already made by exe_stem. The path test comes last because it builds a normalised
// copy of the path, which is skipped when the stem or command line has already said no.
bool is_agent_process(std::string_view stem, std::string_view exe, std::string_view cmd) {
  const bool agent =
      in_table(kAgentExes, stem) || (in_table(kAgentInterpreters, stem) && agent_from_cmdline(cmd));
  // A game comes first in the ordered tests.
  return agent && !is_game_path(exe);
}

std::string_view to_text(AppKind kind) {
  switch (kind) {
    case AppKind::game: return "game";
    case AppKind::agent: return "agent";
    case AppKind::ai: return "ai";
    case AppKind::dev: return "dev";
    case AppKind::system: return "system";
    case AppKind::app: return "app";
  }
  // Reached only by a value outside the enumerators. With no default case in the switch, a
  // compiler can still warn when a new kind lacks its text.
  return "app";
}

// The order settles overlaps. "node" running "@openai/codex" is in both the interpreter and
// runtime tables and becomes agent because that test is earlier; a python command line naming both
// aider and vllm is likewise agent, not ai.
AppKind classify_process(std::string_view name, std::string_view exe, std::string_view cmd,
                         uint32_t pid) {
  const std::string norm = normalise_path(exe);
  if (!exe.empty() && is_game_normalised(norm)) return AppKind::game;
  const std::string stem = exe_stem(name);
  if (in_table(kAgentExes, stem)) return AppKind::agent;
  if (in_table(kAgentInterpreters, stem) && agent_from_cmdline(cmd)) return AppKind::agent;
  if (in_table(kAiExes, stem)) return AppKind::ai;
  if (in_table(kPythonExes, stem) && contains_any(lower_ascii(cmd), kAiPythonModules)) {
    return AppKind::ai;
  }
  if (in_table(kDevRuntimes, stem) || in_table(kDevServices, stem)) return AppKind::dev;
  if (in_table(kSystemProcesses, stem)) return AppKind::system;
  if (exe.empty() && pid < 1000) return AppKind::system;
  // Comes after the name tables so that a known program keeps its own kind wherever it lies:
  // python under c:\windows stays dev, while a name in no table becomes system there.
  if (is_windows_normalised(norm)) return AppKind::system;
  return AppKind::app;
}

// Trimming comes first, or trailing white space would hide the suffix: "Node.EXE " gives "node".
// One suffix goes, so "a.exe.exe" gives "a.exe", and ".exe" alone gives an empty stem.
std::string exe_stem(std::string_view name) {
  std::string stem = lower_ascii(trim_unicode(name));
  // The length test must stay in front: for a shorter name the unsigned subtraction would wrap and
  // substr would throw.
  if (stem.size() >= 4 && std::string_view(stem).substr(stem.size() - 4) == ".exe") {
    stem.resize(stem.size() - 4);
  }
  return stem;
}

// The result is a view into the argument and lives no longer than it. "C:\Work\api\" gives "api",
// and a path made only of separators gives an empty view.
std::string_view path_file_name(std::string_view path) {
  path = trim_trailing_separators(path);
  size_t cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// Trailing separators are not removed here: "C:\Work\api\" gives "C:\Work\api", not "C:\Work". A
// caller that wants the folder above must trim first.
std::string_view parent_dir(std::string_view path) {
  size_t cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? std::string_view() : path.substr(0, cut);
}

bool is_windows_path(std::string_view path) { return is_windows_normalised(normalise_path(path)); }

bool is_game_path(std::string_view exe) {
  return !exe.empty() && is_game_normalised(normalise_path(exe));
}

std::optional<std::string_view> agent_from_cmdline(std::string_view cmd) {
  if (cmd.empty()) return std::nullopt;
  const std::string lower = lower_ascii(cmd);
  // Table order decides, not the position in the text: a command line with "opencode" before
  // "aider" still gives "Aider". The view returned belongs to the constant table, so it outlives
  // the lowered copy.
  for (const auto& pkg : kAgentPackages) {
    if (lower.find(pkg.pattern) != std::string::npos) return pkg.name;
  }
  return std::nullopt;
}

// The checks run on a lowered copy, but the name is cut from the original text and keeps its case
// for display; the folding lowers it again for the group key.
std::optional<std::string> project_from_cwd(std::string_view cwd) {
  const std::string_view trimmed = trim_unicode(cwd);
  if (trimmed.empty()) return std::nullopt;
  const std::string lower = lower_ascii(trimmed);
  if (lower == "/" || lower.ends_with(":\\") || lower.ends_with("\\system32")) return std::nullopt;
  // Has no closing separator, so it also covers "\program files (x86)".
  if (lower.find("\\program files") != std::string::npos) return std::nullopt;
  const std::string_view name = path_file_name(trimmed);
  if (name.empty() || lower.find("\\appdata\\local\\programs") != std::string::npos) {
    return std::nullopt;
  }
  const std::string parent = lower_ascii(parent_dir(trim_trailing_separators(trimmed)));
  if (parent.ends_with("\\users") || parent.ends_with("/home")) return std::nullopt;
  return std::string(name);
}

}  // namespace trovik::logic
