// Small readings of plain text: a whole number, a word search.
#pragma once

#include <charconv>
#include <concepts>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

namespace trovik {

// The whole of `text` as a number of type T in the given base: none when it
// is empty, holds anything but the digits (no blanks, no "+", no "-" for an
// unsigned T, no "0x"), or does not fit in T.
template <std::integral T>
std::optional<T> parse_whole(std::string_view text, int base = 10) {
  T value{};
  const char* end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(text.data(), end, value, base);
  if (text.empty() || ec != std::errc() || stop != end) return std::nullopt;
  return value;
}

// Whether any of the words occurs in the text, as bytes (case counts).
inline bool contains_any(std::string_view text, std::span<const std::string_view> words) {
  for (std::string_view w : words) {
    if (text.find(w) != std::string_view::npos) return true;
  }
  return false;
}

inline bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  return contains_any(text, std::span<const std::string_view>(words.begin(), words.size()));
}

}  // namespace trovik
