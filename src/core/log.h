// The data folder, the log, the crash file, and the small clock and size
// helpers that most modules use.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/paths.h"

namespace trovik::core {

namespace fs = std::filesystem;

// Paths, computed afresh on every call; nothing is created here.
fs::path data_dir();
fs::path logs_dir();
fs::path log_file_path();
fs::path previous_log_path();
fs::path crash_file_path();

// Makes the data folder the user's own private folder, then creates the logs
// folder, moves a log over 1 MiB to "trovik.1.log" and opens "trovik.log" for
// appending. A data folder that is a link or another user's is refused: the
// run then writes nothing in it, and says so on the standard error stream in
// the log's line format. Whenever the log cannot be opened (a read-only
// disk, a refused folder), the run's log lines go to the standard error
// stream instead.
void open_log();

// Whether the last open_log refused the data folder: nothing of the program's
// own (state file, scripts, log, page data) may be written there then.
bool data_dir_refused();

// Readies a folder inside the data folder for writing (platform's
// private_subfolder); in a refused data folder it is `foreign` untried. A
// sub-folder that is a link, another user's, writable by others or no folder
// is refused, and the log says so, once per folder in a run.
platform::PrivateFolder check_data_subfolder(const fs::path& dir);
inline bool ready_data_subfolder(const fs::path& dir) {
  return check_data_subfolder(dir) == platform::PrivateFolder::ready;
}

// Says that the folder was refused (a link, another user's, writable by
// others, or no folder at all) and why, and that nothing is written into it: in the log, or, in a
// run without one, on the standard error stream in the log's line format; once per folder in a run.
// Any other state says nothing.
void report_refused_folder(const fs::path& dir, platform::PrivateFolder state);

// Drops the open log handle (tests; the program never closes its log).
void close_log();

// Appends one line "<UTC time> <level> <message>"; line feeds in the message
// become blanks. A line the log cannot take goes to the standard error
// stream; before open_log (and after close_log) lines go nowhere. Never
// fails; callable from any thread.
void write_log(std::string_view level, std::string_view message);

// Logs that the outside source (a server, a script, a file) gave JSON
// nested deeper than the program reads, and that its answer counts as broken;
// once per source in a run, so a source that answers so on every probe says
// it once.
void log_too_deep_json(std::string_view source);

// Records a fatal internal error: a CRASH line and the crash file. Once the
// process is ending it records nothing: a thread that still runs then may meet
// a world half torn down, and the run itself has finished.
void crash_hook(std::string_view message, std::string_view location);

// Routes anything uncaught (std::terminate) to crash_hook; the process then
// ends with exit code 101 (or, once it is ending, with the code it ends with).
// Also marks the process ending when something calls exit().
void install_crash_hook();

// The process is ending from here on; it never stops ending.
void mark_process_ending();
bool process_ending();

// Ends the process with the code the way the program does: marked ending,
// standard streams flushed, no static object destroyed and no other thread
// waited for (they end with the process, wherever they are).
[[noreturn]] void exit_process(int code);

// Logs a crash file left by the previous run at ERROR and deletes it.
void report_previous_crash();

// "<year>-<mm>-<dd>T<hh>:<mm>:<ss>Z", proleptic Gregorian, no leap seconds.
std::string format_utc(uint64_t secs);

// Whole seconds since 1970 from the precise system clock; 0 before 1970.
uint64_t unix_now();
// The same from a FILETIME (100-ns intervals since 1601).
uint64_t unix_from_filetime(uint64_t filetime);

// Sizes for the user: 1024-based "KB", "MB" or "GB".
std::string format_bytes(uint64_t bytes);

// A number with this many decimals, rounded from its exact binary value with
// ties to even ("2" for 2.5, "1.5" for 1.5); "NaN", "inf" or "-inf" when it
// is not finite.
std::string fixed_text(double value, int decimals);

// An internal error raised on purpose, with the place it was raised.
class Panic : public std::runtime_error {
 public:
  Panic(const std::string& message, std::source_location where)
      : std::runtime_error(message), where_(where) {}
  const std::source_location& where() const { return where_; }

 private:
  std::source_location where_;
};

[[noreturn]] void panic(const std::string& message,
                        std::source_location where = std::source_location::current());

// What a caught panic says: its text (when it carries one) and its location
// ("file:line"). `fallback` is the location used when the error has none.
struct PanicInfo {
  bool has_message = false;
  std::string message;
  std::string location;
};
PanicInfo describe_panic(std::exception_ptr error,
                         std::source_location fallback = std::source_location::current());

// Hands a caught panic to crash_hook and returns what it said.
PanicInfo handle_panic(std::exception_ptr error,
                       std::source_location fallback = std::source_location::current());

}  // namespace trovik::core
