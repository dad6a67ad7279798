// What sort of program a process is, and the small text helpers that name and
// group processes. Everything here is pure: constant tables, no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace trovik::logic {

// What sort of program a process is. Callers compare the kind; its text is
// made only where it leaves as JSON (answers, the state file's culprits).
enum class AppKind : uint8_t { game, agent, ai, dev, system, app };

// The kind's text: "game", "agent", "ai", "dev", "system", "app".
std::string_view to_text(AppKind kind);

// The kind of one process from its reported name, executable path (may be
// empty), whole command line (may be empty) and id. The tests run in a fixed
// order; the first that holds decides.
AppKind classify_process(std::string_view name, std::string_view exe, std::string_view cmd,
                         uint32_t pid);

// A process or file name with Unicode white space trimmed, A-Z lowered and one
// trailing ".exe" removed: the form every name table holds.
std::string exe_stem(std::string_view name);

// The last component after trailing separators ("\" or "/") are removed.
std::string_view path_file_name(std::string_view path);

// The text before the last separator; empty when there is none.
std::string_view parent_dir(std::string_view path);

// Whether the path lies in the Windows folder of drive C (or a kernel-style
// spelling of it).
bool is_windows_path(std::string_view path);

// Whether the executable lies in a game library and is not a launcher,
// crash handler or installer.
bool is_game_path(std::string_view exe);

// The display name of the AI coding agent that the command line runs.
std::optional<std::string_view> agent_from_cmdline(std::string_view cmd);

// The project a working folder names: its last folder name, unless the folder
// is a drive root, a system or program folder, or a home folder.
std::optional<std::string> project_from_cwd(std::string_view cwd);

// Whether classify_process would say "agent", without its costlier tests
// when the stem alone rules that out.
bool is_agent_process(std::string_view stem, std::string_view exe, std::string_view cmd);

// Exact membership of an exe stem in the agent interpreters and developer
// runtimes, which the folding also uses.
bool is_agent_interpreter(std::string_view stem);
bool is_dev_runtime(std::string_view stem);

}  // namespace trovik::logic
