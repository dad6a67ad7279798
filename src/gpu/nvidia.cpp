/*
 * Builds the card query for nvidia-smi, turns its CSV output into JSON rows, pairs a row with an
 * adapter and rewrites a Windows driver version in NVIDIA's form. Output is taken line by line
 * through a position the caller holds, so rows can be read singly or together. The query's column
 * order and the row keys have to agree.
 */
#include "gpu/nvidia.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "base/utf8.h"

namespace trovik::gpu {
namespace {

// The first column becomes "name" and the other ten are matched to kFigureKeys by position, so a
// field added, removed or moved here needs the same change there.
constexpr std::string_view kFields =
    "name,temperature.gpu,power.draw,power.limit,clocks.gr,clocks.max.gr,pcie.link.gen.current,"
    "pcie.link.gen.max,pcie.link.width.current,pcie.link.width.max,fan.speed";

// The keys of columns 2 to 11.
constexpr std::array<std::string_view, 10> kFigureKeys = {
    "temp",    "power",      "powerLimit", "clock",        "clockMax",
    "pcieGen", "pcieGenMax", "pcieWidth",  "pcieWidthMax", "fan"};

// A decimal number as written, whatever the locale; null when the column is
// not one ("[N/A]", "[Not Supported]") or it is not finite.
Json figure(std::string_view text) {
  // std::from_chars does not accept a leading plus sign.
  if (text.starts_with('+')) text.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole column has to be consumed: "35 W" stops after 35 and gives null.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return nullptr;
  return json_f64(value);
}

// Splits at each comma, with no handling of quotes. Even an empty line yields one column, so
// columns[0] exists; columns missing at the end become null and surplus ones are ignored.
Json row_of(std::string_view line) {
  std::vector<std::string_view> columns;
  size_t start = 0;
  while (true) {
    size_t comma = line.find(',', start);
    // Without a further comma the count is far larger than the rest of the line, and substr cuts
    // it to what is left.
    columns.push_back(trim_unicode(line.substr(start, comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  Json row = Json::object();
  row["name"] = std::string(columns[0]);
  for (size_t i = 0; i < kFigureKeys.size(); ++i) {
    row[std::string(kFigureKeys[i])] = i + 1 < columns.size() ? figure(columns[i + 1]) : Json();
  }
  return row;
}

}  // namespace

std::vector<std::string> nvidia_card_query_args() {
  return {"--query-gpu=" + std::string(kFields), "--format=csv,noheader,nounits"};
}

std::optional<Json> parse_nvidia_smi_row(std::string_view output, size_t& at) {
  while (at < output.size()) {
    size_t end = output.find('\n', at);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(at, end - at);
    // After a last line without a newline this lies one past the end, which the loop condition
    // takes as finished.
    at = end + 1;
    if (!trim_unicode(line).empty()) return row_of(line);
  }
  return std::nullopt;
}

std::vector<Json> parse_nvidia_smi_rows(std::string_view output) {
  std::vector<Json> rows;
  size_t at = 0;
  while (auto row = parse_nvidia_smi_row(output, at)) rows.push_back(std::move(*row));
  return rows;
}

const Json* nvidia_row_for(const GpuAdapter& adapter, const std::vector<GpuAdapter>& adapters,
                           const std::vector<Json>& rows) {
  if (adapter.vendor != GpuVendor::nvidia) return nullptr;
  for (const Json& row : rows) {
    if (row["name"] == adapter.name) return &row;
  }
  // Covers a card whose name differs between Windows and the tool. With several rows or several
  // NVIDIA adapters the pairing would be a guess.
  const auto nvidia = std::count_if(adapters.begin(), adapters.end(), [](const GpuAdapter& a) {
    return a.vendor == GpuVendor::nvidia;
  });
  return rows.size() == 1 && nvidia == 1 ? &rows[0] : nullptr;
}

std::optional<std::string> nvidia_driver_version(std::string_view version) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = version.find('.', start);
    parts.push_back(version.substr(start, dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 4) return std::nullopt;
  std::string digits;
  // For 32.0.15.6094 the last two parts join to "156094"; its last five digits, "56094", split
  // after the third to give "560.94".
  for (std::string_view part : {parts[2], parts[3]}) {
    for (char c : part) {
      if (c >= '0' && c <= '9') digits += c;
    }
  }
  if (digits.size() < 5) return std::nullopt;
  const std::string last = digits.substr(digits.size() - 5);
  return last.substr(0, 3) + "." + last.substr(3);
}

}  // namespace trovik::gpu
