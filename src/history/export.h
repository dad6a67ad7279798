// The history export files: every minute and slowdown as indented JSON, or
// the slowdowns alone as a CSV table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/state.h"

namespace trovik::history {

struct ExportFile {
  std::string name;   // with the UTC date of the export
  std::string bytes;  // UTF-8, no byte-order mark
};

// Exactly "json" gives the JSON export; any other format the CSV table.
ExportFile history_export(std::string_view format, const std::vector<store::Minute>& minutes,
                          const std::vector<store::Episode>& episodes, uint64_t now);

// {"exported", "slowdowns", "timeline"}, two spaces per level.
std::string history_json(const std::vector<store::Minute>& minutes,
                         const std::vector<store::Episode>& episodes, uint64_t now);

// The header and one CRLF-ended line per slowdown, oldest first.
std::string slowdowns_csv(const std::vector<store::Episode>& episodes);

// The text in double quotes, inner quotes doubled, when it holds a comma, a
// double quote or a line feed; else the text as it is.
std::string csv_field(std::string_view text);

}  // namespace trovik::history
