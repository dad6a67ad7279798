// Walking a text line by line, or a list piece by piece.
#pragma once

#include <string_view>

namespace trovik {

// Takes the first piece off `rest` into `piece`, up to the separator, which
// goes too; false once `rest` is empty. A last piece without a separator
// still counts, and two separators in a row give an empty piece.
inline bool next_piece(std::string_view& rest, std::string_view& piece, char separator) {
  if (rest.empty()) return false;
  const size_t end = rest.find(separator);
  piece = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return true;
}

// Takes the first line off `rest` into `line` (without its line feed); false
// once `rest` is empty. A last line without a line feed still counts:
//   for (std::string_view line; next_line(rest, line);) ...
inline bool next_line(std::string_view& rest, std::string_view& line) {
  return next_piece(rest, line, '\n');
}

}  // namespace trovik
