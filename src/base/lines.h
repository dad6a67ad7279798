// Walking a text line by line.
#pragma once

#include <string_view>

namespace trovik {

// Takes the first line off `rest` into `line` (without its line feed); false
// once `rest` is empty. A last line without a line feed still counts:
//   for (std::string_view line; next_line(rest, line);) ...
inline bool next_line(std::string_view& rest, std::string_view& line) {
  if (rest.empty()) return false;
  const size_t end = rest.find('\n');
  line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return true;
}

}  // namespace trovik
