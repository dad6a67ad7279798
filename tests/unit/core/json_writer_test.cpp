/*
 * Holds the direct JSON text writers to the output of the Json value's own dump, so that text from
 * either route is the same byte for byte. Numbers and strings are compared alone first, then a
 * nested document at several indents. The last test covers finished JSON text that is passed
 * through unchanged, both in the writer and inside a Json value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/json.h"
#include "base/json_writer.h"

namespace trovik::core {
namespace {

std::string number(double v) {
  std::string out;
  append_json_number(out, v);
  return out;
}

// Numbers read back as the same double and look as the JSON values write them.
TEST(JsonWriter, NumbersAsTheJsonValuesWriteThem) {
  // Neighbours such as 9.99e14 and 1e15, or 1e-4 and 1e-5, sit around the sizes where plain digits
  // give way to an exponent. The widened floats need more digits than their source shows.
  const double cases[] = {0.0,
                          -0.0,
                          1.0,
                          95.0,
                          -3.5,
                          static_cast<double>(12.3f),
                          static_cast<double>(0.1f),
                          0.1,
                          1e-3,
                          1e-4,
                          1.5e-4,
                          1e-5,
                          123456.789,
                          1e15,
                          9.99e14,
                          1e16,
                          1.5e16,
                          1e21,
                          6.02214076e23,
                          1.7976931348623157e308,
                          5e-324,
                          static_cast<double>(std::numeric_limits<float>::max()),
                          static_cast<double>(std::numeric_limits<float>::denorm_min())};
  for (double v : cases) {
    EXPECT_EQ(number(v), dump_compact(Json(v))) << v;
    // Equality treats -0.0 and 0.0 as the same, so a lost minus sign is caught only by the text
    // comparison above.
    EXPECT_EQ(Json::parse(number(v)).get<double>(), v) << v;
  }
  EXPECT_EQ(number(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(number(-std::numeric_limits<double>::infinity()), "null");
}

TEST(JsonWriter, StringsEscapedAsTheJsonValuesWriteThem) {
  const std::string cases[] = {
      "",
      "plain",
      "quote \" and backslash \\",
      "controls \b\f\n\r\t \x01\x1f\x7f",
      std::string("nul \0 inside", 12),
      "Grüße, 日本, 🎮",
      "</script>",
  };
  for (const std::string& s : cases) {
    std::string out;
    append_json_string(out, s);
    EXPECT_EQ(out, dump_compact(Json(s))) << s;
  }
  std::string out;
  // Three replacements are expected: one for ff, one for c3, which lacks its second byte, and one
  // for the pair e2 82, a single sequence cut short.
  append_json_string(out, "bad \xff\xc3 end \xe2\x82");
  EXPECT_EQ(out, "\"bad \xEF\xBF\xBD\xEF\xBF\xBD end \xEF\xBF\xBD\"");
}

// A nested value, written compact and indented, matches the JSON value's dump.
TEST(JsonWriter, LayoutMatchesDump) {
  // The keys are in alphabetical order because the Json value sorts them, while the writer puts
  // them out in the order of the calls.
  const Json whole = Json::parse(R"({"a":[],"b":{},"c":[1,{"d":null,"e":[true,false]}],
                                     "f":{"g":"h"},"i":2.5})");
  // An indent of -1 means compact in the library's dump, and the writer has to read it the same
  // way.
  for (int indent : {-1, 2, 4}) {
    std::string out;
    JsonWriter w(out, indent);
    w.begin_object();
    w.key("a").begin_array().end_array();
    w.key("b").begin_object().end_object();
    w.key("c").begin_array().value(uint64_t{1}).begin_object();
    w.key("d").null().key("e").begin_array().value(true).value(false).end_array();
    w.end_object().end_array();
    // A whole Json value written in the middle must be indented from the current depth, not from
    // the margin.
    w.key("f").value(Json{{"g", "h"}});
    w.key("i").value(2.5);
    w.end_object();
    EXPECT_EQ(out, whole.dump(indent)) << indent;
  }
}

TEST(JsonWriter, RawTextAndPrewrittenValues) {
  std::string out;
  JsonWriter w(out);
  // Raw text goes in without quotes or escapes, but the writer still sets the commas around it.
  // The string "3" is quoted as usual.
  w.begin_array().raw(R"({"x":1})").raw("[2]").value("3").end_array();
  EXPECT_EQ(out, R"([{"x":1},[2],"3"])");

  const Json value = prewritten_json(out);
  EXPECT_EQ(dump_compact(value), out);
  // Other one-member objects are dumped as they are.
  EXPECT_EQ(dump_compact(Json{{"prewritten", "[1]"}}), R"({"prewritten":"[1]"})");
  // The explicit length keeps the leading NUL in the key. Even with a name this close, the object
  // is dumped as ordinary data.
  EXPECT_EQ(dump_compact(Json{{std::string("\0prewritten", 11), 1}}), R"({"\u0000prewritten":1})");
}

}  // namespace
}  // namespace trovik::core
