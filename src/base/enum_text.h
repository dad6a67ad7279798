// An enum's stored texts, read both ways from one table, so that a value and
// its text cannot be listed differently in the two directions.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace trovik {

template <class E>
struct EnumText {
  E value;
  std::string_view text;
};

// The value's text; empty for a value the table does not list.
template <class E, size_t N>
constexpr std::string_view enum_text(const std::array<EnumText<E>, N>& table, E value) {
  for (const EnumText<E>& entry : table) {
    if (entry.value == value) return entry.text;
  }
  return {};
}

// The value a text names (whole, by case); none for a text the table lacks.
template <class E, size_t N>
constexpr std::optional<E> enum_from_text(const std::array<EnumText<E>, N>& table,
                                          std::string_view text) {
  for (const EnumText<E>& entry : table) {
    if (entry.text == text) return entry.value;
  }
  return std::nullopt;
}

}  // namespace trovik
