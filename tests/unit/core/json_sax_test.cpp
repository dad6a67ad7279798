/*
 * Checks JsonSaxReader against the JSON library by giving both the same text and comparing what
 * they report. A Recorder on each side turns the events into strings, and expect_same requires the
 * same verdict and, for accepted texts, the same events in the same order. The tests feed it
 * hand-picked texts, randomly damaged copies of valid ones, and very deep nesting. No expected
 * results are written down: the library's answer is the measure.
 */
#include "base/json_sax.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/json.h"

namespace trovik::core {
namespace {

// Writes down every event; takes everything.
struct Recorder {
  // The first letter tells the kinds apart, so a signed 1 (i1) differs from an unsigned 1 (u1),
  // and a key from a string with the same text.
  std::vector<std::string> events;

  // Returning true tells the reader to go on; false would end the reading early.
  bool add(std::string event) {
    events.push_back(std::move(event));
    return true;
  }
  bool null() { return add("null"); }
  bool boolean(bool b) { return add(b ? "true" : "false"); }
  bool number_integer(int64_t i) { return add("i" + std::to_string(i)); }
  bool number_unsigned(uint64_t u) { return add("u" + std::to_string(u)); }
  // Records the bits, because to_string keeps six decimals and would turn 1e-07 into zero. It also
  // tells -0.0 (f9223372036854775808) from 0.0 (f0).
  bool number_float(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return add("f" + std::to_string(bits));
  }
  // The number's source text is left out, so that only the value is compared.
  bool number_float(double d, const std::string&) { return number_float(d); }
  bool string(std::string& s) { return add("s" + s); }
  bool key(std::string& k) { return add("k" + k); }
  // The size is ignored here and for arrays, so a difference in the announced count is no
  // mismatch.
  bool start_object(size_t) { return add("{"); }
  bool end_object() { return add("}"); }
  bool start_array(size_t) { return add("["); }
  bool end_array() { return add("]"); }
  bool binary(Json::binary_t&) { return add("binary"); }
  // Returning false makes the library's parse report failure. The error is not recorded, as the
  // events of refused texts are not compared.
  bool parse_error(size_t, const std::string&, const Json::exception&) { return false; }
};

// Both readers take the same texts and, for those, report the same events.
void expect_same(const std::string& text) {
  Recorder ours, library;
  JsonSaxReader<Recorder> reader(text, ours);
  const bool ours_ok = reader.read();
  const bool library_ok = Json::sax_parse(text.begin(), text.end(), &library);
  ASSERT_EQ(ours_ok, library_ok) << "[" << text << "] " << reader.error();
  // For a refused text only the verdict has to match, because the readers may have reported
  // different amounts before stopping.
  if (ours_ok) {
    EXPECT_EQ(ours.events, library.events) << text;
  }
}

// Valid texts, used whole and as the starting point for the damaged ones. The numbers sit on the
// edges of their types: 18446744073709551615 is the largest unsigned 64-bit value and the next one
// no longer fits. 2.4703282292062327e-324 is about half the smallest double, where rounding
// decides between that and zero.
const std::string kSeeds[] = {
    R"({"version":2,"settings":{"alerts":true,"theme":"dark","text_size":100},)"
    R"("minutes":[{"ts":1700000040,"cpu":12.3,"mem":1e-07,"cpu_max":3.4028235e+38,"gpu":-0.0}],)"
    R"("episodes":[{"culprits":[],"game":null,"reason":"both"}],"notes":[1,2]})",
    R"([0,-0,1,-1,0.5,-0.0,1E5,1e+5,1e-5,18446744073709551615,18446744073709551616,)"
    R"(-9223372036854775808,-9223372036854775809,1.7976931348623157e308,4.9e-324,1e-400,)"
    R"(2.4703282292062327e-324,123456789012345678901234567890])",
    R"(["\"\\\/\b\f\n\r\t","\u0000\u001f\u00e9\u20AC","\ud83c\udfae","\uD83C\uDFAE",)"
    "\"Gr\xC3\xBC\xC3\x9F"
    "e \xE2\x9C\x93 \xF0\x9F\x8E\xAE \x7f\"]",
    " \t\r\n{ \"a\" : [ true , false , null ] , \"b\" : { } , \"c\" : [ ] } \n",
};

TEST(JsonSaxReader, AgreesWithTheLibraryOnCraftedTexts) {
  // Texts with a NUL byte are built with an explicit length, since a plain literal would be cut at
  // the first NUL.
  const std::string cases[] = {
      "",
      " ",
      "{}",
      "[]",
      "1",
      "-",
      "--1",
      "+1",
      "01",
      "-01",
      "1.",
      ".5",
      "1e",
      "1e+",
      "1E-0",
      "0e0",
      "1.5e",
      "1e400",
      "-1e400",
      "1.7976931348623159e308",
      "tru",
      "nul",
      "nulll",
      "true false",
      "[1,]",
      "[,1]",
      "{,}",
      R"({"a"})",
      R"({"a":})",
      R"({"a":1,})",
      "[1 2]",
      R"({"a" 1})",
      R"({1:2})",
      "[\"\\u12\"]",
      "[\"\\u12g4\"]",
      "[\"\\x\"]",
      "[\"\\ud83c\"]",
      "[\"\\udfae\"]",
      "[\"\\ud83cx\"]",
      "[\"\\ud83c\\u0041\"]",
      "[\"\\ud83c\\udfa\"]",
      "[\"\\ud83c\\\"]",
      "[\"tab\there\"]",
      std::string("[\"nul\0\"]", 8),
      std::string("[1]\0", 4),
      std::string("[1] \0x", 6),
      std::string("[1\0]", 4),
      std::string("\0[1]", 4),
      std::string("{\"a\"\0:1}", 8),
      "[\"\x7f\"]",
      "[\"\xff\"]",
      "[\"\xc0\xaf\"]",
      "[\"\xed\xa0\x80\"]",
      "[\"\xf4\x90\x80\x80\"]",
      "[\"\xe2\x82\"]",
      "[\"unterminated",
      "[\f1]",
      "[\v1]",
      "[1]\n\n",
      "[1] [2]",
      "{\"a\":1}}",
      "[[[]]]",
      "[[[]]",
      "/* */[]",
  };
  for (const std::string& text : cases) expect_same(text);
  for (const std::string& text : kSeeds) expect_same(text);
}

// Texts a byte or a few away from valid ones, where a reader that differs
// from the library shows it.
TEST(JsonSaxReader, AgreesWithTheLibraryOnMangledTexts) {
  // The length of 43 includes the final NUL, so that byte can be put in as well.
  const std::string alphabet =
      std::string("{}[],:\"\\/-+.0123456789eEtrufalsn u\t\n\x01\x7f\x80\xc3\xed\xff\0", 43);
  // A fixed seed, and a plain remainder instead of a library distribution, give the same texts on
  // every run and platform.
  std::mt19937 rng(18);
  auto pick = [&rng](size_t n) { return static_cast<size_t>(rng() % n); };
  for (int round = 0; round < 20000; ++round) {
    std::string text = kSeeds[pick(std::size(kSeeds))];
    for (size_t edits = 1 + pick(3); edits > 0; --edits) {
      // The position may be one past the end, which is right for an insertion; erasing and
      // replacing check for it and then do nothing.
      const size_t at = pick(text.size() + 1);
      switch (pick(3)) {
        case 0:
          if (at < text.size()) text.erase(at, 1);
          break;
        case 1: text.insert(at, 1, alphabet[pick(alphabet.size())]); break;
        default:
          if (at < text.size()) text[at] = alphabet[pick(alphabet.size())];
      }
    }
    if (text.starts_with("\xEF\xBB\xBF")) continue;  // the library skips a byte-order mark
    expect_same(text);
    // A failed ASSERT leaves only expect_same, so the loop has to stop itself at the first
    // differing verdict. Differing events are not fatal and do not stop it.
    if (HasFatalFailure()) return;
  }
}

// A reader that called itself for each level would need 100000 nested calls here and could run out
// of stack. The second text has one bracket too many, so the verdict at the very end is compared
// too.
TEST(JsonSaxReader, DeepNestingNeedsNoStack) {
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  expect_same(deep);
  expect_same(deep + "]");
}

}  // namespace
}  // namespace trovik::core
