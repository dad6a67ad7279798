// Bytes and numbers as hex digits and back, and paths as URL text: the one
// place that knows the digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace trovik {

// The value of a hex digit of either case; -1 for any other character.
inline int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

enum class HexCase { lower, upper };

// The hex digit of the value's low four bits.
inline char hex_char(unsigned value, HexCase letters = HexCase::lower) {
  constexpr std::string_view kLower = "0123456789abcdef";
  constexpr std::string_view kUpper = "0123456789ABCDEF";
  return (letters == HexCase::upper ? kUpper : kLower)[value & 0xF];
}

// The byte as two hex digits after `out`.
inline void append_hex_byte(std::string& out, unsigned char byte,
                            HexCase letters = HexCase::lower) {
  out += hex_char(byte >> 4, letters);
  out += hex_char(byte, letters);
}

// The number in hex digits, no prefix: at least `width` of them, zeros in
// front ("2a", or "000000000000002a" for a width of 16).
inline std::string hex_number(uint64_t value, size_t width = 1, HexCase letters = HexCase::lower) {
  std::string digits;
  do {
    digits.insert(digits.begin(), hex_char(static_cast<unsigned>(value & 0xF), letters));
    value >>= 4;
  } while (value != 0);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

// Every byte as two lower-case hex digits ("HKLM:" -> "484b4c4d3a").
inline std::string hex_encode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char byte : bytes) append_hex_byte(out, static_cast<unsigned char>(byte));
  return out;
}

// The bytes of hex_encode's text, digits of either case; nothing for an odd
// length or any other character.
inline std::optional<std::string> hex_decode(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = hex_digit(hex[i]);
    const int low = hex_digit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

// A path as a URL's path part: every byte but the unreserved ones and "/" as
// "%XX" in upper-case hex, so the text carries no blank, quote or line break.
inline std::string percent_encoded(std::string_view path) {
  std::string out;
  for (char byte : path) {
    const auto c = static_cast<unsigned char>(byte);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      append_hex_byte(out, c, HexCase::upper);
    }
  }
  return out;
}

// The bytes of percent-encoded text (encodeURIComponent's, or the above):
// nothing for a "%" without two hex digits after it.
inline std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (text.size() - i < 3) return std::nullopt;
    const int high = hex_digit(text[i + 1]);
    const int low = hex_digit(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

}  // namespace trovik
