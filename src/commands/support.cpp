/*
 * Builds a plain-text report from a snapshot of the system facts, a snapshot of the settings and
 * the tail of the log file, and returns it as one JSON string. The helpers above support_info turn
 * facts that are missing or of the wrong kind into placeholder text, and an unreadable log into no
 * lines, so the report still comes out.
 */
#include "commands/support.h"

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"
#include "store/settings.h"

namespace trovik::commands {
namespace {

constexpr size_t kLogLines = 50;

std::string memory_text(const Json& facts) {
  auto it = facts.find("ram");
  if (it == facts.end()) return "?";
  if (it->is_number_unsigned()) return core::format_bytes(it->get<uint64_t>());
  // A count stored from a signed integer is kept as signed even when positive; the sign check
  // keeps a negative one from wrapping into a huge size.
  if (it->is_number_integer() && it->get<int64_t>() >= 0)
    return core::format_bytes(it->get<uint64_t>());
  return "?";
}

std::string graphics_names(const Json& facts) {
  auto gpus = facts.find("gpus");
  if (gpus == facts.end() || !gpus->is_array()) return "";
  std::string out;
  for (size_t i = 0; i < gpus->size(); ++i) {
    if (i > 0) out += ", ";
    const Json& gpu = (*gpus)[i];
    if (gpu.is_object()) out += json_text(gpu, "name");
  }
  return out;
}

const char* bool_text(bool on) { return on ? "true" : "false"; }

// The whole log as text; empty when it cannot be read or is not UTF-8.
std::string read_log() {
  std::ifstream in(core::log_file_path(), std::ios::binary);
  if (!in) return "";
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return "";
  std::string body = text.str();
  // The text ends up in a JSON string, which has to be UTF-8, so one bad byte drops the whole log.
  return is_valid_utf8(body) ? body : "";
}

// Lines end at a line feed, which takes a carriage return just before it
// along; a last line without a line feed still counts.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into the caller's text, which must outlive them. "a\r\nb\n" gives "a" and "b",
  // with no empty line after the last line feed.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end == std::string_view::npos) {
      text = {};
    } else {
      if (line.ends_with('\r')) line.remove_suffix(1);
      text.remove_prefix(end + 1);
    }
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

Json support_info(const AppState& state) {
  Json facts = state.system_facts->snapshot();
  if (!facts.is_object()) facts = Json::object();
  std::string gpus = graphics_names(facts);
  store::Settings settings = state.settings->snapshot();

  std::string text = "Trovik " TROVIK_VERSION;
  text += "\nWindows: " + json_text(facts, "os") + " (build " + json_text(facts, "build") + ")";
  text += "\nPC: " + json_text(facts, "manufacturer") + " " + json_text(facts, "model");
  text += "\nProcessor: " + json_text(facts, "cpu");
  text += "\nMemory: " + memory_text(facts);
  text += "\nGraphics: " + gpus;
  text += "\nSettings: check every " + std::to_string(settings.interval_secs) + " s, alerts " +
          bool_text(settings.alerts) + ", game boost " + bool_text(settings.game_boost) +
          ", start with Windows " + bool_text(settings.start_login);
  text += "\n\nRecent log:";

  std::string log = read_log();
  std::vector<std::string_view> lines = split_lines(log);
  // With 120 lines the loop starts at index 70; with 30 the test avoids an unsigned subtraction
  // that would wrap.
  size_t first = lines.size() > kLogLines ? lines.size() - kLogLines : 0;
  for (size_t i = first; i < lines.size(); ++i) {
    text += '\n';
    text += lines[i];
  }
  return Json{{"text", text}};
}

}  // namespace trovik::commands
