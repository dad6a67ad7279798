// Linux stand-in for the elevation prompt: the helper runs directly when this
// process is already root, else through pkexec. Exit statuses carry 8 bits
// only, so the helper also writes its whole code to standard output; without
// that line the run failed.
#include <unistd.h>

#include <optional>
#include <string>

#include "base/lines.h"
#include "base/text.h"
#include "platform/child.h"
#include "platform/elevate.h"

namespace trovik::platform {
namespace {

constexpr std::string_view kAnswerMark = "trovik-helper-exit ";
// pkexec's statuses for a dismissed prompt and a refused authorisation.
constexpr uint32_t kPkexecDismissed = 126;
constexpr uint32_t kPkexecRefused = 127;

// The code of the last answer line, if the helper wrote one.
std::optional<uint32_t> find_answer(std::string_view out) {
  std::optional<uint32_t> found;
  for (std::string_view line; next_line(out, line);) {
    if (line.starts_with(kAnswerMark)) {
      line.remove_prefix(kAnswerMark.size());
      if (auto code = parse_whole<uint32_t>(line)) found = code;
    }
  }
  return found;
}

}  // namespace

std::vector<std::string> split_params(std::string_view params) {
  std::vector<std::string> args;
  size_t i = 0;
  while (i < params.size()) {
    size_t start = params.find_first_not_of(" \t", i);
    if (start == std::string_view::npos) break;
    size_t end = params.find_first_of(" \t", start);
    args.emplace_back(params.substr(start, end - start));
    i = end == std::string_view::npos ? params.size() : end;
  }
  return args;
}

Result<uint32_t> run_elevated(const std::filesystem::path& exe, std::string_view params,
                              const std::vector<std::pair<std::string, std::string>>& env) {
  bool via_pkexec = ::geteuid() != 0;
  ChildCommand cmd;
  cmd.env = env;
  cmd.args = split_params(params);
  if (via_pkexec) {
    cmd.program = "pkexec";
    cmd.args.insert(cmd.args.begin(), exe.string());
  } else {
    cmd.program = exe.string();
  }
  auto run = run_child(cmd);
  if (!run) return run.failure();
  if (auto code = find_answer(run->out)) return *code;
  if (via_pkexec && run->exit_code == kPkexecDismissed) return elevation_cancelled();
  if (via_pkexec && run->exit_code == kPkexecRefused) return err(std::string(kHelperNotStarted));
  // Every helper mode answers; a status alone is a crash or a stranger's
  // code, never a result (139 would read as 139 MiB freed).
  return err("The admin helper ended without an answer (status " + std::to_string(run->exit_code) +
             ").");
}

void set_prompt_owner(void*) {}
void* prompt_owner_window() { return nullptr; }

void answer_elevated(uint32_t code) {
  std::string line = std::string(kAnswerMark) + std::to_string(code) + "\n";
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (n <= 0) return;
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace trovik::platform
