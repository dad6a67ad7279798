// A strict JSON reader that hands each value to a handler as it reads it,
// without building a value: the same grammar, number kinds and string
// decoding as the JSON library's strict SAX reader (so a handler sees the same
// events), at a fraction of its cost. A handler has the library's SAX
// methods (null, boolean, number_integer, number_unsigned, number_float,
// string, key, start_object, end_object, start_array, end_array); any of them
// returning false stops the reading.
#pragma once

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/hex.h"
#include "base/text.h"
#include "base/utf8.h"

namespace trovik {

namespace json_sax_detail {

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace json_sax_detail

template <class Handler>
class JsonSaxReader {
 public:
  JsonSaxReader(std::string_view text, Handler& handler)
      : begin_(text.data()), p_(begin_), end_(begin_ + text.size()), handler_(handler) {}

  // Whether the whole text is one JSON value that the handler took; when the
  // text is at fault, error() says where.
  bool read() {
    std::vector<bool> in_object;  // per open container: whether it is an object
    skip_blanks();
    for (;;) {
      bool opened = false;
      if (!value(in_object, opened)) return false;
      if (opened) continue;  // its first item is next
      // After a value: a comma, the end of its container, or the end.
      for (;;) {
        skip_blanks();
        // Like the library, a NUL byte ends the text: whatever follows it is
        // not read.
        if (in_object.empty()) return p_ == end_ || *p_ == '\0' || fail("text after the value");
        if (p_ == end_) return fail("unexpected end");
        const bool object = in_object.back();
        if (*p_ == ',') {
          ++p_;
          skip_blanks();
          if (object && !member_key()) return false;
          break;
        }
        if (*p_ != (object ? '}' : ']')) return fail("expected ',' or the container's end");
        ++p_;
        in_object.pop_back();
        if (!(object ? handler_.end_object() : handler_.end_array())) return false;
      }
    }
  }

  const std::string& error() const { return error_; }

 private:
  bool fail(const char* what) {
    error_ = std::string(what) + " at byte " + std::to_string(p_ - begin_);
    return false;
  }

  void skip_blanks() {
    while (p_ != end_ && json_sax_detail::is_blank(*p_)) ++p_;
  }

  bool literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) {
      return fail("invalid literal");
    }
    p_ += word.size();
    return true;
  }

  // One value. A container that is not empty is only opened (an object's
  // first key read, `opened` set): its items follow in read()'s loop, so deep
  // nesting never deepens the stack. Blanks before it are skipped already.
  bool value(std::vector<bool>& in_object, bool& opened) {
    if (p_ == end_) return fail("unexpected end");
    switch (*p_) {
      case '{':
        ++p_;
        if (!handler_.start_object(static_cast<size_t>(-1))) return false;
        skip_blanks();
        if (p_ != end_ && *p_ == '}') {
          ++p_;
          return handler_.end_object();
        }
        in_object.push_back(true);
        opened = true;
        return member_key();
      case '[':
        ++p_;
        if (!handler_.start_array(static_cast<size_t>(-1))) return false;
        skip_blanks();
        if (p_ != end_ && *p_ == ']') {
          ++p_;
          return handler_.end_array();
        }
        in_object.push_back(false);
        opened = true;
        return true;
      case '"':
        if (!string()) return false;
        return handler_.string(text_);
      case 't': return literal("true") && handler_.boolean(true);
      case 'f': return literal("false") && handler_.boolean(false);
      case 'n': return literal("null") && handler_.null();
      default: return number();
    }
  }

  // A member's key and its colon; leaves the blanks before the value skipped.
  bool member_key() {
    if (p_ == end_ || *p_ != '"') return fail("expected a key");
    if (!string() || !handler_.key(text_)) return false;
    skip_blanks();
    if (p_ == end_ || *p_ != ':') return fail("expected ':'");
    ++p_;
    skip_blanks();
    return true;
  }

  bool hex4(uint32_t& out) {
    if (end_ - p_ < 4) return fail("cut \\u escape");
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const int v = hex_digit(p_[i]);
      if (v < 0) return fail("bad \\u escape");
      out = out * 16 + static_cast<uint32_t>(v);
    }
    p_ += 4;
    return true;
  }

  // The string at p_ (its opening quote) decoded into text_.
  bool string() {
    ++p_;
    text_.clear();
    for (;;) {
      const char* run = p_;
      while (p_ != end_ && static_cast<unsigned char>(*p_) >= 0x20 && *p_ != '"' && *p_ != '\\' &&
             static_cast<unsigned char>(*p_) < 0x80) {
        ++p_;
      }
      text_.append(run, p_);
      if (p_ == end_) return fail("unterminated string");
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return fail("control character in a string");
      if (c >= 0x80) {
        const std::string_view rest(p_, static_cast<size_t>(end_ - p_));
        const size_t len = utf8_sequence_length(rest, 0);
        if (len == 0) return fail("ill-formed UTF-8");
        text_.append(p_, len);
        p_ += len;
        continue;
      }
      if (!escape()) return false;
    }
  }

  bool escape() {
    ++p_;
    if (p_ == end_) return fail("cut escape");
    const char c = *p_++;
    switch (c) {
      case '"': text_ += '"'; return true;
      case '\\': text_ += '\\'; return true;
      case '/': text_ += '/'; return true;
      case 'b': text_ += '\b'; return true;
      case 'f': text_ += '\f'; return true;
      case 'n': text_ += '\n'; return true;
      case 'r': text_ += '\r'; return true;
      case 't': text_ += '\t'; return true;
      case 'u': break;
      default: return fail("bad escape");
    }
    uint32_t cp = 0;
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone low surrogate");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      uint32_t low = 0;
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return fail("lone high surrogate");
      p_ += 2;
      if (!hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail("lone high surrogate");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    utf8_append(text_, static_cast<char32_t>(cp));
    return true;
  }

  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)? : an integer without a
  // fraction or exponent that fits 64 bits is one (signed when it has a
  // minus), anything else a double, which must be finite.
  bool number() {
    using json_sax_detail::is_digit;
    const char* start = p_;
    const bool minus = *p_ == '-';
    if (minus) ++p_;
    if (p_ == end_ || !is_digit(*p_)) return fail("invalid value");
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    bool whole = true;
    if (p_ != end_ && *p_ == '.') {
      whole = false;
      ++p_;
      if (p_ == end_ || !is_digit(*p_)) return fail("invalid number");
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      whole = false;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !is_digit(*p_)) return fail("invalid number");
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    if (whole) {
      const std::string_view token(start, static_cast<size_t>(p_ - start));
      if (minus) {
        if (auto i = parse_whole<int64_t>(token)) return handler_.number_integer(*i);
      } else {
        if (auto u = parse_whole<uint64_t>(token)) return handler_.number_unsigned(*u);
      }
    }
    double d = 0;
    auto [ptr, ec] = std::from_chars(start, p_, d);
    if (ec == std::errc::result_out_of_range) {
      // Too large, or so small it rounds to zero or a subnormal: the C
      // library's reading tells which.
      const std::string token(start, p_);
      d = std::strtod(token.c_str(), nullptr);
    } else if (ec != std::errc() || ptr != p_) {
      return fail("invalid number");
    }
    if (!std::isfinite(d)) return fail("number overflow");
    return handler_.number_float(d);
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  Handler& handler_;
  std::string text_;  // the last string or key, handed to the handler to take
  std::string error_;
};

}  // namespace trovik
