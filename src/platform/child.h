// Child processes: started from an argument list (never one command text that
// a shell reads again), without a console window, with the program resolved
// on PATH without searching the current folder.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace trovik::platform {

struct ChildCommand {
  // A bare name ("powershell.exe") is looked up in the absolute folders of
  // PATH only; a name with a folder part is used as it stands.
  std::string program;
  std::vector<std::string> args;
  // Set on top of this process's environment, replacing a variable of the
  // same name.
  std::vector<std::pair<std::string, std::string>> env;
  // Windows only: text put after the quoted arguments as it stands, for a
  // program that reads its command line by rules of its own (explorer.exe).
  std::string raw_args;
  // run_child only: after this many milliseconds (0: no limit) the program
  // and every process it started are ended, and the run is marked timed out.
  uint32_t time_limit_ms = 0;
  // run_child only: once a stop is requested the program and every process
  // it started are ended, and the run is marked stopped (the program is
  // ending and does not wait for it).
  std::stop_token stop;
  // Windows only: a program the user sees (a tool, a folder or a file
  // opened) starts with the system's default error mode, not this program's,
  // which hides the system's error boxes (CREATE_DEFAULT_ERROR_MODE). Scripts
  // keep the quiet mode.
  bool default_error_mode = false;
  // Linux only: a descriptor the program keeps open across its start (the
  // program may be that descriptor's file, "/proc/self/fd/N"); -1: none.
  int keep_fd = -1;
};

struct ChildOutput {
  uint32_t exit_code = 0;
  std::string out;  // standard output, raw bytes
  std::string err;  // standard error, raw bytes
  bool timed_out = false;
  bool stopped = false;
};

// Runs the program with an empty standard input and waits for it, capturing
// standard output and error (read together, so a chatty child never blocks on
// a full pipe). The output is read until the program itself has ended: a
// program it started (cmd's start) may hold the pipes for as long as it runs,
// and is not waited for. On Linux a child ended by a signal gives 128 + the
// signal. Fails with the system's error text when the program cannot be
// started ("... (os error 2)" when it is not found).
Result<ChildOutput> run_child(const ChildCommand& cmd);

// Starts the program and does not wait for it; its output goes nowhere.
Result<void> start_child(const ChildCommand& cmd);

// Where a bare name resolves on PATH; the name itself when it holds a folder
// part; empty when it is not found.
std::string resolve_program(const std::string& program);

}  // namespace trovik::platform
