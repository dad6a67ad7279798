// Writing JSON text straight from records, for answers and files too large to
// build as values first. Numbers and strings come out as the program's JSON
// values dump them (a whole double gets ".0", 32-bit floats are widened
// exactly, non-finite numbers become null, text that is not UTF-8 gets
// U+FFFD), compact or indented like Json::dump. Keys are written in the order
// given: callers give them in ascending byte order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace trovik {

class JsonWriter {
 public:
  // indent < 0: compact; otherwise that many spaces per level.
  explicit JsonWriter(std::string& out, int indent = -1) : out_(out), indent_(indent) {}

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  JsonWriter& key(std::string_view name);

  JsonWriter& value(std::string_view text);
  JsonWriter& value(const char* text) { return value(std::string_view(text)); }
  JsonWriter& value(const std::string& text) { return value(std::string_view(text)); }
  JsonWriter& value(uint64_t number);
  JsonWriter& value(double number);
  JsonWriter& value(float number) { return value(static_cast<double>(number)); }
  JsonWriter& value(bool flag);
  JsonWriter& null();
  // A whole value written the way dump_compact writes it (compact writers only).
  JsonWriter& value(const Json& whole);
  // Text that is already one compact JSON value.
  JsonWriter& raw(std::string_view json);

 private:
  void before_value();
  void open(char bracket);
  void close(char bracket);
  void new_line(size_t level);

  std::string& out_;
  int indent_;
  // Per open container: whether something is in it yet.
  std::vector<bool> filled_;
  bool after_key_ = false;
};

// A double as the program's JSON values write it.
void append_json_number(std::string& out, double number);

// The text in double quotes with JSON escapes.
void append_json_string(std::string& out, std::string_view text);

}  // namespace trovik
