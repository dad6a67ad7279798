// A data folder (with a blank in its path) and the fake PowerShell and
// nvidia-smi first on PATH (PowerShell also named to the runner, which looks
// for it in the system folder on Windows), answering from files the test
// writes.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/test_support.h"
#include "core/log.h"
#include "platform/env.h"
#include "platform/paths.h"
#include "winps/winps.h"

namespace trovik::test {

namespace fs = std::filesystem;

#ifdef _WIN32
inline constexpr char kPathSep = ';';
#else
inline constexpr char kPathSep = ':';
#endif

inline fs::path fakes_dir() { return platform::current_exe()->parent_path() / "fakes"; }

inline std::string path_with_first(const fs::path& dir) {
  auto old = platform::get_env("PATH");
  return platform::path_to_utf8(dir) + (old ? kPathSep + *old : "");
}

class FakeTools {
 public:
  FakeTools()
      : local_("LOCALAPPDATA", platform::path_to_utf8(root_ / "Local App Data")),
        dir_("TVK_FAKE_DIR", platform::path_to_utf8(answers_.path())),
        path_("PATH", path_with_first(fakes_dir())) {
    core::open_log();
    winps::set_powershell_program(platform::path_to_utf8(fakes_dir() / "powershell.exe"));
  }
  ~FakeTools() {
    winps::set_powershell_program("");
    winps::set_script_time_limit(0);
    core::close_log();
  }

  // Any other answer file ("powershell.sleep", "powershell.child").
  void set(const std::string& file, const std::string& text) const {
    write_file(answers_ / file, text);
  }
  // Waits (a bounded while) for the fake to write the id and gives it.
  std::optional<uint32_t> wait_for_pid(const std::string& file) const {
    for (int i = 0; i < 500; ++i) {
      if (auto pid = pid_in(file)) return pid;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  // Runs find no PowerShell where they look for it.
  void without_powershell() const {
    winps::set_powershell_program(
        platform::path_to_utf8(answers_.path() / "missing-powershell.exe"));
  }
  // The process ids the fake wrote: "powershell.pid", "powershell.child_pid".
  std::optional<uint32_t> pid_in(const std::string& file) const {
    std::string text = read_file(answers_ / file);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    return static_cast<uint32_t>(std::stoul(text));
  }

  // What a run answers; `key` is a script file name or "powershell" (any
  // run without a file of its own) or "nvidia-smi".
  void answer(const std::string& key, const std::string& out, const std::string& err = "",
              int code = 0) const {
    write_file(answers_ / (key + ".out"), out);
    write_file(answers_ / (key + ".err"), err);
    write_file(answers_ / (key + ".code"), std::to_string(code));
  }
  void answer_script(std::string_view name, const std::string& out, const std::string& err = "",
                     int code = 0) const {
    answer(winps::script_file_name(winps::script(name)), out, err, code);
  }

  // The argument lists of every run of the tool, in order.
  std::vector<std::vector<std::string>> runs(const std::string& tool) const {
    std::vector<std::vector<std::string>> all(1);
    std::string text = read_file(answers_ / (tool + ".args"));
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      std::string line = text.substr(start, end - start);
      if (line == "--")
        all.emplace_back();
      else
        all.back().push_back(line);
      start = end + 1;
    }
    all.pop_back();
    return all;
  }
  std::string recorded_env(const std::string& tool) const {
    return read_file(answers_ / (tool + ".env"));
  }
  std::string log() const { return read_file(core::log_file_path()); }

 private:
  TempDir root_;
  TempDir answers_;
  ScopedEnv local_;
  ScopedEnv dir_;
  ScopedEnv path_;
};

}  // namespace trovik::test
