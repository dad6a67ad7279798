/*
 * Builds a history export in memory as a file name and its bytes. The JSON form passes slowdowns
 * and minutes through one writer, while the CSV form makes a line per slowdown. Names that come
 * from programs are first made plain text for spreadsheets and then quoted for CSV.
 */
#include "history/export.h"

#include "base/json_writer.h"
#include "core/log.h"

namespace trovik::history {
namespace {

constexpr std::string_view kCsvHeader =
    "start_utc,end_utc,minutes,cause,peak_cpu_pct,peak_memory_pct,game,top_apps\r\n";

// Spreadsheet programs take a cell that starts with one of these for a
// formula and may run it; app and game names come from any program on the
// PC, so such a name is led by an apostrophe, which keeps the cell text.
std::string as_text_cell(std::string text) {
  // Looks at the first character alone: "=1+1" becomes "'=1+1", while "a=1" stays as it is.
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) {
    text.insert(0, 1, '\'');
  }
  return text;
}

// Gives one cell such as "A (42% CPU); B (7% CPU)", in the order of the culprits; without culprits
// the cell is empty.
std::string top_apps(const std::vector<store::Culprit>& culprits) {
  std::string out;
  for (const store::Culprit& c : culprits) {
    if (!out.empty()) out += "; ";
    out += c.name + " (" + core::fixed_text(c.cpu_avg, 0) + "% CPU)";
  }
  return out;
}

// The fields have to stay in the order of kCsvHeader, as nothing else ties a value to its column.
void append_csv_line(std::string& out, const store::Episode& e) {
  // An end before the start counts as 0 seconds; the unsigned subtraction would wrap to a huge
  // number.
  const uint64_t secs = e.end > e.start ? e.end - e.start : 0;
  out += core::format_utc(e.start);
  out += ',';
  out += core::format_utc(e.end);
  out += ',';
  // Minutes with one decimal: 90 seconds gives 1.5.
  out += core::fixed_text(static_cast<double>(secs) / 60.0, 1);
  out += ',';
  out += e.reason;
  out += ',';
  out += core::fixed_text(e.peak_cpu, 0);
  out += ',';
  out += core::fixed_text(e.peak_mem, 0);
  out += ',';
  out += csv_field(as_text_cell(e.game.value_or("")));
  out += ',';
  // The apostrophe has to be added before quoting, because a quoted field starts with a double
  // quote and the formula check would miss the sign behind it.
  out += csv_field(as_text_cell(top_apps(e.culprits)));
  out += "\r\n";
}

}  // namespace

ExportFile history_export(std::string_view format, const std::vector<store::Minute>& minutes,
                          const std::vector<store::Episode>& episodes, uint64_t now) {
  const std::string date = core::format_utc(now).substr(0, 10);
  if (format == "json") {
    return {"trovik-history-" + date + ".json", history_json(minutes, episodes, now)};
  }
  return {"trovik-slowdowns-" + date + ".csv", slowdowns_csv(episodes)};
}

std::string history_json(const std::vector<store::Minute>& minutes,
                         const std::vector<store::Episode>& episodes, uint64_t now) {
  std::string out;
  // A rough size to save regrowing the string; a longer export still grows it as needed.
  out.reserve(100 + minutes.size() * 160 + episodes.size() * 1500);
  JsonWriter w(out, 2);
  w.begin_object();
  w.key("exported").value(core::format_utc(now));
  w.key("slowdowns").begin_array();
  for (const store::Episode& e : episodes) store::write_episode(w, e);
  w.end_array();
  w.key("timeline").begin_array();
  for (const store::Minute& m : minutes) store::write_minute(w, m);
  w.end_array();
  w.end_object();
  return out;
}

std::string slowdowns_csv(const std::vector<store::Episode>& episodes) {
  std::string out(kCsvHeader);
  for (const store::Episode& e : episodes) append_csv_line(out, e);
  return out;
}

std::string csv_field(std::string_view text) {
  if (text.find_first_of(",\"\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    // Doubles an inner quote: a"b is written as "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace trovik::history
