/*
 * Writes JSON as text, piece by piece, with no value tree in between. The writer's methods pass
 * through before_value, which puts in the comma and line break an item needs, and then append
 * their own text to out_. The state between calls is a stack with one flag per open container,
 * telling whether it holds an item yet, and a mark that a key has just been written. The order of
 * calls is not checked: the caller pairs each begin with its end and follows each key with one
 * value.
 */
#include "base/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/hex.h"
#include "base/text.h"
#include "base/utf8.h"

namespace trovik {
namespace {

// Plain decimal notation for decimal exponents in this range, like the JSON
// library's dump; scientific notation outside it.
constexpr int kMinExp = -4;
// Both bounds are compared with the position of the decimal point, one more than the scientific
// exponent: 1e14 has point 15 and stays plain, 1e15 has point 16 and becomes "1e+15".
constexpr int kMaxExp = 15;

// The exponent has a sign and at least two digits: 5 gives "+05", -7 gives "-07", 100 gives
// "+100".
void append_exponent(std::string& out, int e) {
  out += e < 0 ? '-' : '+';
  if (e < 0) e = -e;
  if (e < 10) out += '0';
  char buf[8];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, e);
  (void)ec;
  out.append(buf, end);
}

// digits × 10^(point − digits.size()), laid out as the JSON library does.
void append_layout(std::string& out, std::string_view digits, int point) {
  const int k = static_cast<int>(digits.size());
  if (k <= point && point <= kMaxExp) {
    // Digits "12" with point 4 give "1200.0"; the ".0" keeps the number a floating-point one when
    // read back.
    out += digits;
    out.append(static_cast<size_t>(point - k), '0');
    out += ".0";
  } else if (0 < point && point <= kMaxExp) {
    out += digits.substr(0, static_cast<size_t>(point));
    out += '.';
    out += digits.substr(static_cast<size_t>(point));
  } else if (kMinExp < point && point <= 0) {
    // Digits "5" with point -1 give "0.05".
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    append_exponent(out, point - 1);
  }
}

void append_escaped(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: out += "\\u00"; append_hex_byte(out, c);
  }
}

}  // namespace

void append_json_number(std::string& out, double number) {
  if (!std::isfinite(number)) {
    out += "null";
    return;
  }
  // The sign bit is tested, not "< 0", so negative zero keeps its sign and comes out as "-0.0".
  if (std::signbit(number)) {
    out += '-';
    number = -number;
  }
  if (number == 0) {
    out += "0.0";
    return;
  }
  // The shortest digits that read back as the same double, as d.ddde±x.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, number, std::chars_format::scientific);
  (void)ec;
  const char* e = std::find(buf, end, 'e');
  char digits[32];
  size_t k = 0;
  for (const char* p = buf; p != e; ++p) {
    if (*p != '.') digits[k++] = *p;
  }
  const char* exponent = e + (e[1] == '+' ? 2 : 1);
  const auto power =
      parse_whole<int>(std::string_view(exponent, static_cast<size_t>(end - exponent)));
  // 12.5 arrives as "1.25e+01": digits "125" and power 1, so the point stands after two digits.
  append_layout(out, std::string_view(digits, k), power.value_or(0) + 1);
}

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  // Runs of bytes that need no care go in whole: most text is plain ASCII.
  size_t plain = 0;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      if (size_t len = utf8_sequence_length(text, i); len != 0) {
        i += len;
        continue;
      }
    }
    // Flushes the run from `plain` up to this byte; well-formed multi-byte characters stay in the
    // run and are copied unescaped.
    out.append(text.data() + plain, i - plain);
    if (c < 0x80) {
      append_escaped(out, c);
      ++i;
    } else {
      out += "\xEF\xBF\xBD";
      i += utf8_maximal_subpart(text, i);
    }
    plain = i;
  }
  out.append(text.data() + plain, text.size() - plain);
  out += '"';
}

JsonWriter& JsonWriter::begin_object() {
  open('{');
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  close('}');
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  open('[');
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  close(']');
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  before_value();
  append_json_string(out_, name);
  out_ += indent_ < 0 ? ":" : ": ";
  // The comma and line break went before the key, so the mark makes the next before_value add
  // neither.
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
  before_value();
  append_json_string(out_, text);
  return *this;
}

JsonWriter& JsonWriter::value(uint64_t number) {
  before_value();
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, number);
  (void)ec;
  out_.append(buf, end);
  return *this;
}

JsonWriter& JsonWriter::value(double number) {
  before_value();
  append_json_number(out_, number);
  return *this;
}

JsonWriter& JsonWriter::value(bool flag) {
  before_value();
  out_ += flag ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::null() {
  before_value();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::value(const Json& whole) {
  before_value();
  if (indent_ < 0) {
    out_ += dump_compact(whole);
    return *this;
  }
  // Its own lines moved in to this level (a string never holds a raw line feed).
  const std::string text = whole.dump(indent_, ' ', false, Json::error_handler_t::replace);
  // One indent per open container; the first line gets no margin because before_value has already
  // placed it.
  const std::string margin(filled_.size() * static_cast<size_t>(indent_), ' ');
  for (char c : text) {
    out_ += c;
    if (c == '\n') out_ += margin;
  }
  return *this;
}

// The text is copied unchecked and not re-indented, so it must be one complete JSON value.
JsonWriter& JsonWriter::raw(std::string_view json) {
  before_value();
  out_ += json;
  return *this;
}

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (filled_.empty()) return;
  if (filled_.back()) out_ += ',';
  filled_.back() = true;
  if (indent_ >= 0) new_line(filled_.size());
}

void JsonWriter::open(char bracket) {
  // Must run before the push, so that the container counts as an item of its parent and not of
  // itself.
  before_value();
  out_ += bracket;
  filled_.push_back(false);
}

void JsonWriter::close(char bracket) {
  // Needs an open container. The flag is popped before the line break, so the bracket lines up
  // with the parent's level; an empty container closes on the same line, as "{}".
  const bool filled = filled_.back();
  filled_.pop_back();
  if (filled && indent_ >= 0) new_line(filled_.size());
  out_ += bracket;
}

void JsonWriter::new_line(size_t level) {
  out_ += '\n';
  out_.append(level * static_cast<size_t>(indent_), ' ');
}

}  // namespace trovik
