/*
 * Keeps the program's log and crash report, decides whether the data folder can be used, marks the
 * end of the process, and formats times and numbers. open_log has to run first: it sets the
 * refused flag and the log's target, and until then write_log drops its lines. A panic or a
 * terminate reaches crash_hook, which writes to the log and to a crash file; report_previous_crash
 * moves that file's text into the log of a later run. Once a thread has begun to end the process,
 * crash_hook stays silent, so failures during shutdown are not recorded as crashes.
 */
#include "core/log.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "base/json.h"
#include "base/utf8.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/process_info.h"

namespace trovik::core {
namespace {

namespace fs = std::filesystem;

// Compared only in open_log, so a log may grow past this while the program runs.
constexpr uint64_t kMaxLogBytes = 1'048'576;

// The thread that began to end the process; no thread while it runs.
std::atomic<std::thread::id> ending_thread{};

// The mutex guards both fields. With a file, lines go into it; with no file and `unwritable` set,
// to standard error; with neither, as before open_log and after close_log, they are dropped.
struct LogFile {
  std::mutex mutex;
  std::optional<platform::AppendFile> file;
  // open_log found no log it could write: the lines go to the standard error
  // stream instead, the one place left where someone may read them.
  bool unwritable = false;
};

LogFile& log_file() {
  static LogFile* instance = new LogFile();  // never destroyed: threads may log at exit
  return *instance;
}

std::string location_of(const std::source_location& where) {
  std::string_view file = where.file_name();
  if (auto pos = file.find_last_of("/\\"); pos != std::string_view::npos) {
    file.remove_prefix(pos + 1);
  }
  return std::string(file) + ":" + std::to_string(where.line());
}

}  // namespace

// An empty LOCALAPPDATA counts as unset; otherwise the result would be a path relative to the
// working directory.
fs::path data_dir() {
  auto local = platform::get_env("LOCALAPPDATA");
  if (local && !local->empty()) return platform::utf8_to_path(*local) / "Trovik";
  return platform::fallback_data_parent() / "Trovik";
}

fs::path logs_dir() { return data_dir() / "logs"; }
fs::path log_file_path() { return logs_dir() / "trovik.log"; }
fs::path previous_log_path() { return logs_dir() / "trovik.1.log"; }
fs::path crash_file_path() { return logs_dir() / "last-crash.txt"; }

namespace {

std::string_view refusal_reason(platform::PrivateFolder state) {
  switch (state) {
    case platform::PrivateFolder::link: return "it is a link";
    case platform::PrivateFolder::foreign: return "it belongs to another user";
    case platform::PrivateFolder::shared: return "other users can write into it";
    case platform::PrivateFolder::not_folder: return "it is not a folder";
    default: return "it could not be made";
  }
}

// The line that says why nothing is written this run; the log cannot hold
// it, so it goes where a person starting the program from a terminal sees it.
void say_refused(const fs::path& dir, platform::PrivateFolder state) {
  std::string line = format_utc(unix_now()) + " ERROR Couldn't use the data folder " +
                     platform::path_to_utf8(dir) + ": " + std::string(refusal_reason(state)) +
                     "; nothing is saved in this run\n";
  std::fputs(line.c_str(), stderr);
}

// `unmade` is not a refusal: open_log still tries the logs folder after it, and
// report_refused_folder says nothing about it.
bool is_refused(platform::PrivateFolder state) {
  return state != platform::PrivateFolder::ready && state != platform::PrivateFolder::unmade;
}

std::string refused_subfolder_line(const fs::path& dir, platform::PrivateFolder state) {
  return "Couldn't use the folder " + platform::path_to_utf8(dir) + ": " +
         std::string(refusal_reason(state)) + "; nothing is written into it";
}

std::atomic<bool>& refused_flag() {
  static std::atomic<bool> refused{false};
  return refused;
}

}  // namespace

bool data_dir_refused() { return refused_flag().load(); }

namespace {

void set_log(std::optional<platform::AppendFile> file, bool unwritable) {
  auto& log = log_file();
  std::lock_guard lock(log.mutex);
  log.file = std::move(file);
  log.unwritable = unwritable;
}

}  // namespace

// Every way out goes through set_log, so the log's target is settled on return. The flag is set
// before anything else is tried, because the other functions here read it to decide whether to
// touch the disk.
void open_log() {
  fs::path dir = data_dir();
  platform::PrivateFolder state = platform::make_private_folder(dir);
  refused_flag() = is_refused(state);
  if (is_refused(state)) {
    say_refused(dir, state);
    set_log(std::nullopt, true);
    return;
  }
  if (auto logs = platform::private_subfolder(logs_dir()); logs != platform::PrivateFolder::ready) {
    // The log cannot say it: the standard error stream does.
    if (is_refused(logs)) {
      std::fputs(
          (format_utc(unix_now()) + " ERROR " + refused_subfolder_line(logs_dir(), logs) + "\n")
              .c_str(),
          stderr);
    }
    set_log(std::nullopt, true);
    return;
  }
  fs::path path = log_file_path();
  std::error_code ec;
  // A missing log sets `ec` and skips the move. A log of exactly 1,048,576 bytes stays; one byte
  // more and it is moved, replacing the previous one. This comes before the open, so that the new
  // handle belongs to the fresh file. If the move fails, the old log is simply appended to.
  uint64_t size = fs::file_size(path, ec);
  if (!ec && size > kMaxLogBytes) {
    fs::rename(path, previous_log_path(), ec);
  }
  auto file = platform::AppendFile::open(path);
  const bool opened = file.has_value();
  set_log(std::move(file), !opened);
}

void close_log() { set_log(std::nullopt, false); }

// The line is built before the lock is taken, so threads wait for each other only during the
// write, and lines never mix.
void write_log(std::string_view level, std::string_view message) {
  std::string line = format_utc(unix_now());
  line.reserve(line.size() + level.size() + message.size() + 3);
  line += ' ';
  line += level;
  line += ' ';
  // Line feeds become spaces, which keeps one message on one line of the log.
  for (char c : message) line += c == '\n' ? ' ' : c;
  line += '\n';
  auto& log = log_file();
  std::lock_guard lock(log.mutex);
  // A line the log could not take (a full disk) goes there too.
  if (log.file ? !log.file->write_all(line) : log.unwritable) std::fputs(line.c_str(), stderr);
}

// Each folder is reported once per run, however often it is checked.
void report_refused_folder(const fs::path& dir, platform::PrivateFolder state) {
  if (!is_refused(state)) return;
  static std::mutex mutex;
  static std::set<fs::path>* said = new std::set<fs::path>();
  {
    std::lock_guard lock(mutex);
    if (!said->insert(dir).second) return;
  }
  std::string line = refused_subfolder_line(dir, state);
  {
    // This scope must end before write_log below, which takes the same mutex; a std::mutex locked
    // twice by one thread would hang or worse.
    auto& log = log_file();
    std::lock_guard lock(log.mutex);
    // Without a log (a refused data folder) the terminal is the one place
    // left to say it.
    if (!log.file) {
      std::fputs((format_utc(unix_now()) + " ERROR " + line + "\n").c_str(), stderr);
      return;
    }
  }
  write_log("ERROR", line);
}

// With the data folder refused, the answer is `foreign` whatever the actual reason was, and the
// subfolder is neither touched nor reported.
platform::PrivateFolder check_data_subfolder(const fs::path& dir) {
  if (data_dir_refused()) return platform::PrivateFolder::foreign;
  platform::PrivateFolder state = platform::private_subfolder(dir);
  report_refused_folder(dir, state);
  return state;
}

// Warns once per source and run, so an answer that is fetched repeatedly does not fill the log.
void log_too_deep_json(std::string_view source) {
  static std::mutex mutex;
  static std::set<std::string, std::less<>>* said = new std::set<std::string, std::less<>>();
  {
    std::lock_guard lock(mutex);
    if (!said->emplace(source).second) return;
  }
  write_log("WARN", std::string(source) + " answered with JSON nested deeper than " +
                        std::to_string(kOutsideJsonDepth) +
                        " levels; the answer is read as broken");
}

// The log line comes first, as it may still reach the log or the terminal when the data folder is
// refused and no crash file is written.
void crash_hook(std::string_view message, std::string_view location) {
  if (process_ending()) return;
  std::string text = std::string(message) + " at " + std::string(location);
  write_log("CRASH", text);
  if (data_dir_refused()) return;
  (void)platform::write_whole_file(crash_file_path(), format_utc(unix_now()) + ' ' + text);
}

void install_crash_hook() {
  std::set_terminate([] {
    // A terminate handler must not return, so a thread that fails while another one ends the
    // process is parked here. If the ending thread itself fails, it passes on and ends the process
    // with 101, with nothing recorded.
    if (process_ending() && ending_thread.load() != std::this_thread::get_id()) {
      // The thread that is ending the process sets its exit code.
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    if (auto error = std::current_exception()) {
      handle_panic(error);
    } else {
      crash_hook("terminate called without an exception",
                 location_of(std::source_location::current()));
    }
    platform::end_own_process(101);
  });
  // exit() from anywhere (a library whose display went away) destroys static
  // objects while other threads run.
  static const bool registered = std::atexit(mark_process_ending) == 0;
  (void)registered;
}

// Only the first caller is stored: the exchange succeeds only while the id is still the empty one.
// Later calls, such as the one from atexit, change nothing.
void mark_process_ending() {
  std::thread::id none;
  ending_thread.compare_exchange_strong(none, std::this_thread::get_id());
}

bool process_ending() { return ending_thread.load() != std::thread::id(); }

// Marked before the flush, so that other threads failing from here on are already treated as part
// of the shutdown.
void exit_process(int code) {
  mark_process_ending();
  std::fflush(nullptr);
  platform::end_own_process(code);
}

// Call it after open_log: the crash file is removed before its text is logged, so without an open
// log the text would be lost.
void report_previous_crash() {
  if (data_dir_refused()) return;
  fs::path path = crash_file_path();
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return;
  // Windows does not remove a file that this stream still holds open.
  in.close();
  std::string body = text.str();
  if (!is_valid_utf8(body)) return;  // not text: left where it is
  std::error_code ec;
  fs::remove(path, ec);
  write_log("ERROR", "previous run crashed: " + std::string(trim_unicode(body)));
}

// For secs = 0, z is 719468, era 4, doe 135080, yoe 369 and doy 306. That gives mp 10, day 1 and
// month 1 of the shifted year 1969, which the last step turns into 1970-01-01.
std::string format_utc(uint64_t secs) {
  uint64_t days = secs / 86400;
  uint64_t sod = secs % 86400;
  // Days to civil date over 400-year eras of 146,097 days, from 1970-01-01
  // shifted to 0000-03-01. Unsigned all the way: secs is never negative.
  uint64_t z = days + 719468;
  uint64_t era = z / 146097;
  uint64_t doe = z - era * 146097;
  // The divisions take the era's leap days out of the count, so that dividing by 365 gives the
  // year.
  uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  uint64_t year = yoe + era * 400;
  uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // The year starts in March, so the leap day comes last and shifts no other month. mp counts from
  // 0 for March; 10 and 11 are January and February, which belong to the next calendar year.
  uint64_t mp = (5 * doy + 2) / 153;
  uint64_t day = doy - (153 * mp + 2) / 5 + 1;
  uint64_t month = mp < 10 ? mp + 3 : mp - 9;
  if (month <= 2) ++year;

  // Even the largest secs gives a year of 12 digits, so the text needs at most 28 characters.
  char buf[48];
  auto two = [](char* p, uint64_t v) {
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
  };
  char* p = buf;
  char ybuf[24];
  auto [yend, yec] = std::to_chars(ybuf, ybuf + sizeof ybuf, year);
  (void)yec;
  // Pads years below 1000 to four digits, which keeps the texts in order of time when sorted up to
  // the year 9999.
  for (auto digits = yend - ybuf; digits < 4; ++digits) *p++ = '0';
  for (char* q = ybuf; q < yend; ++q) *p++ = *q;
  *p++ = '-';
  two(p, month), p += 2;
  *p++ = '-';
  two(p, day), p += 2;
  *p++ = 'T';
  two(p, sod / 3600), p += 2;
  *p++ = ':';
  two(p, sod / 60 % 60), p += 2;
  *p++ = ':';
  two(p, sod % 60), p += 2;
  *p++ = 'Z';
  return std::string(buf, p);
}

// A FILETIME counts 100-nanosecond steps from 1601. Times before 1970 give 0, as the unsigned
// subtraction would wrap, and fractions of a second are cut off.
uint64_t unix_from_filetime(uint64_t filetime) {
  constexpr uint64_t kUnixEpoch = 116'444'736'000'000'000ULL;
  if (filetime < kUnixEpoch) return 0;
  return (filetime - kUnixEpoch) / 10'000'000ULL;
}

uint64_t unix_now() { return unix_from_filetime(platform::system_time_filetime()); }

// Units are powers of 1024 and the smallest is KB: 1,610,612,736 gives "1.5 GB", 1,572,864 gives
// "2 MB" and 512 gives "0 KB", the last two being ties rounded to even.
std::string format_bytes(uint64_t bytes) {
  double b = static_cast<double>(bytes);
  double value;
  int decimals;
  const char* unit;
  if (bytes >= 1'073'741'824ULL) {
    value = b / 1073741824.0, decimals = 1, unit = " GB";
  } else if (bytes >= 1'048'576ULL) {
    value = b / 1048576.0, decimals = 0, unit = " MB";
  } else {
    value = b / 1024.0, decimals = 0, unit = " KB";
  }
  // to_chars rounds the exact binary value correctly (ties to even), the same
  // on every platform, unlike some C libraries' printf.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  (void)ec;
  return std::string(buf, end) + unit;
}

std::string fixed_text(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[400];  // the largest double written out in full
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  // Reached when the decimals asked for do not fit into the buffer.
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

[[noreturn]] void panic(const std::string& message, std::source_location where) {
  throw Panic(message, where);
}

// `error` must not be null, as rethrowing needs an exception. Only a Panic brings its own
// location; the others get the fallback, and a type that is not a std::exception also leaves
// has_message as it was.
PanicInfo describe_panic(std::exception_ptr error, std::source_location fallback) {
  PanicInfo info;
  info.location = location_of(fallback);
  try {
    std::rethrow_exception(error);
  } catch (const Panic& p) {
    info.has_message = true;
    info.message = p.what();
    info.location = location_of(p.where());
  } catch (const std::exception& e) {
    info.has_message = true;
    info.message = e.what();
  } catch (...) {
  }
  return info;
}

// The caller gets the description even when crash_hook records nothing because the process is
// ending.
PanicInfo handle_panic(std::exception_ptr error, std::source_location fallback) {
  PanicInfo info = describe_panic(error, fallback);
  crash_hook(info.message, info.location);
  return info;
}

}  // namespace trovik::core
