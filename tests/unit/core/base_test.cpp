/*
 * Pins the exact results of the small base and platform helpers: JSON dumping and lossy reading,
 * hex and percent text, UTF-8 repair, number parsing, error results, a lock that remembers a
 * failed holder, and system error texts. The table tests keep inputs beside expected outputs and
 * loop over them, printing the input on failure so that the bad row can be found. The tests share
 * no state, so their order does not matter. The file test works in a temporary folder of its own.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/hex.h"
#include "base/json.h"
#include "base/result.h"
#include "base/shared.h"
#include "base/text.h"
#include "base/utf8.h"
#include "common/test_support.h"
#include "platform/error.h"
#include "platform/file.h"

namespace trovik::core {
namespace {

// Keys come out in byte order, so "Alpha" (A is 0x41) goes before "alpha" (a is 0x61) whatever the
// insertion order. The float 12.3f is widened, not rounded to 12.3, which gives
// 12.300000190734863. JSON has no NaN or infinity, so both become null.
TEST(Json, KeysSortedFloatsWidenedNonFiniteNull) {
  Json j = Json::object();
  j["zeta"] = 1;
  j["Alpha"] = 2;
  j["alpha"] = json_f32(12.3f);
  j["nan"] = json_f32(std::numeric_limits<float>::quiet_NaN());
  j["inf"] = json_f64(std::numeric_limits<double>::infinity());
  EXPECT_EQ(dump_compact(j),
            R"({"Alpha":2,"alpha":12.300000190734863,"inf":null,"nan":null,"zeta":1})");
}

// A call's text that the reader would refuse for a lone surrogate or a byte
// that is not UTF-8 is read with U+FFFD in their place; anything else that
// is not JSON stays refused.
TEST(Json, CallTextReadsBadTextAsReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string text;
    std::optional<std::string> value;  // the "a" member; nothing: not JSON
  };
  const Case cases[] = {
      {R"({"a":"plain"})", "plain"},
      {R"({"a":"\ud800"})", fffd},
      {R"({"a":"x\uDC00y"})", "x" + fffd + "y"},
      {R"({"a":"\ud83d\ude00"})", "\xF0\x9F\x98\x80"},  // a pair stays
      {R"({"a":"\ud800\ud800\udc00"})", fffd + "\xF0\x90\x80\x80"},
      {R"({"a":"\ud800\u0041"})", fffd + "A"},
      {R"({"a":"\\ud800"})", "\\ud800"},  // an escaped backslash, then letters
      {R"({"a":"\"\ud800"})", "\"" + fffd},
      {"{\"a\":\"x\xFFy\xED\xA0\x80\"}", "x" + fffd + "y" + fffd + fffd + fffd},
      {R"({"\udfff":0,"a":"k"})", "k"},
      {R"({"a":"\ud800)", std::nullopt},
      {R"({"a":"\u12"})", std::nullopt},
      {R"({"a":x})", std::nullopt},
  };
  for (const Case& c : cases) {
    // Both are filled in by the call, so each row gets fresh ones. The limit of 8 is far above the
    // single level these texts use.
    bool too_deep = false;
    std::vector<std::string> keys;
    Json value = parse_json_bounded_lossy(c.text, 8, too_deep, keys);
    if (!c.value) {
      EXPECT_TRUE(value.is_discarded()) << c.text;
      continue;
    }
    // Has to be an ASSERT: looking up "a" makes sense only on an object.
    ASSERT_TRUE(value.is_object()) << c.text;
    EXPECT_EQ(value["a"], *c.value) << c.text;
  }
  bool too_deep = false;
  std::vector<std::string> keys;
  // The object is level 1, the outer array level 2 and the inner array level 3, one past the limit
  // of 2. The call reports this through too_deep and still returns a value that holds the repaired
  // key. The reported keys carry the replacement character too, followed by an empty entry.
  Json key = parse_json_bounded_lossy(R"({"\udfff":[[1]]})", 2, too_deep, keys);
  EXPECT_TRUE(key.contains(fffd)) << dump_compact(key);
  EXPECT_TRUE(too_deep);
  EXPECT_EQ(keys, (std::vector<std::string>{fffd, ""}));
}

TEST(Hex, NumbersBytesAndPaths) {
  struct Case {
    uint64_t value;
    size_t width;
    HexCase letters;
    const char* text;
  };
  // The width is a minimum: 0x2a at width 16 is padded with zeros, but 0xabc at width 2 keeps its
  // three digits.
  const Case numbers[] = {
      {0, 1, HexCase::lower, "0"},
      {0x2a, 1, HexCase::lower, "2a"},
      {0x2a, 16, HexCase::lower, "000000000000002a"},
      {0xabc, 2, HexCase::upper, "ABC"},
      {UINT64_MAX, 1, HexCase::lower, "ffffffffffffffff"},
  };
  for (const Case& c : numbers) EXPECT_EQ(hex_number(c.value, c.width, c.letters), c.text);
  std::string bytes;
  // Each call adds exactly two digits to what is there, so 0x0f keeps its leading zero, and the
  // letter case holds for that call alone.
  append_hex_byte(bytes, 0x0f);
  append_hex_byte(bytes, 0xa0, HexCase::upper);
  EXPECT_EQ(bytes, "0fA0");
  // The slash and the tilde stay. The space, the percent sign and both bytes of the accented
  // letter are each encoded by themselves.
  EXPECT_EQ(percent_encoded("/a b/\xC3\xA9~%"), "/a%20b/%C3%A9~%25");
}

TEST(Utf8, LossyTable) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string r = "\xEF\xBF\xBD";
  // The literal after "a" is split because b is a hex digit and would otherwise be read as part of
  // the \xFF escape.
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xE2\x82", r},              // truncated sequence: one replacement
      {"\xED\xA0\x80", r + r + r},  // a surrogate is three bad bytes
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xC0\xAF", r + r},  // overlong
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
    // Ties the two functions together: a text counts as valid exactly when the repair leaves it
    // unchanged.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
  // Invalid text never makes a dump throw.
  EXPECT_NO_THROW(dump_compact(Json("\xFF")));
}

TEST(Utf8, TrimAndLower) {
  // The ideographic space (E3 80 80) and the no-break space (C2 A0) are trimmed like ASCII blanks,
  // while the space inside stays. A byte that is not UTF-8 is no blank and is kept.
  EXPECT_EQ(trim_unicode("\xE3\x80\x80 x y\t\xC2\xA0"), "x y");
  EXPECT_EQ(trim_unicode(" \xFF "), "\xFF");
  EXPECT_EQ(trim_unicode("   "), "");
  EXPECT_EQ(lower_ascii("ChRoMe.EXE \xC3\x89"), "chrome.exe \xC3\x89");
  // Length and prefix count characters, not bytes: the text has six bytes but five characters, and
  // its first two characters take three bytes.
  EXPECT_EQ(utf8_length("h\xC3\xA9llo"), 5u);
  EXPECT_EQ(utf8_prefix("h\xC3\xA9llo", 2), "h\xC3\xA9");
}

TEST(ParseWhole, OnlyTheWholeTextInRange) {
  struct Case {
    std::string_view text;
    std::optional<uint32_t> value;
  };
  // 4294967295 is the largest 32-bit value and one more is refused, not wrapped. A plus sign,
  // blanks and a 0x prefix are refused, but leading zeros are fine.
  const Case cases[] = {
      {"0", 0u},          {"42", 42u},  {"4294967295", UINT32_MAX},
      {"4294967296", {}}, {"", {}},     {"-1", {}},
      {"+1", {}},         {" 1", {}},   {"1 ", {}},
      {"12x", {}},        {"0x10", {}}, {"007", 7u},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_whole<uint32_t>(c.text), c.value) << c.text;
  // The type asked for sets the range: a minus sign is accepted for int, and 256 is one too many
  // for uint8_t.
  EXPECT_EQ(parse_whole<int>("-12"), -12);
  EXPECT_EQ(parse_whole<uint64_t>("ff", 16), 255u);
  EXPECT_EQ(parse_whole<uint8_t>("256"), std::nullopt);
}

TEST(ContainsAny, AnyWordAnywhere) {
  EXPECT_TRUE(contains_any("geforce rtx", {"nvidia", "geforce"}));
  EXPECT_FALSE(contains_any("radeon", {"nvidia", "geforce"}));
  EXPECT_FALSE(contains_any("", {"a"}));
  // With no words to look for, nothing matches.
  EXPECT_FALSE(contains_any("abc", std::span<const std::string_view>()));
}

TEST(Result, ValueAndError) {
  Result<int> good = 5;
  Result<int> bad = err("nope");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 5);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "nope");
  EXPECT_EQ(bad.value_or(7), 7);
  Result<void> done;
  Result<void> failed = err("no");
  EXPECT_TRUE(done.ok());
  EXPECT_EQ(failed.error(), "no");
  // An error made without a code gets the general one, failed.
  EXPECT_EQ(failed.error_code(), ErrorCode::failed);
}

TEST(Result, TheCodeTravelsWithTheFailure) {
  Result<int> declined = err("cancelled", ErrorCode::cancelled);
  // failure() lets an error pass between results of different value types. Here it goes from int
  // to void to string, and the code must survive both steps.
  Result<void> passed_on = declined.failure();
  EXPECT_EQ(passed_on.error(), "cancelled");
  EXPECT_EQ(passed_on.error_code(), ErrorCode::cancelled);
  Result<std::string> again = passed_on.failure();
  EXPECT_EQ(again.error_code(), ErrorCode::cancelled);
}

TEST(Result, ContextGoesBeforeTheMessageAndTheCodesStay) {
  Error denied{"Access is denied. (os error 5)", ErrorCode::needs_admin, 5};
  Result<int> failed = denied;
  // The context can be put before a failed result or a bare error; the loop below expects the same
  // text, code and system code from both.
  Result<void> from_result = with_context("Couldn't save: ", failed);
  Result<void> from_error = with_context("Couldn't save: ", denied);
  for (const Result<void>* r : {&from_result, &from_error}) {
    EXPECT_EQ(r->error(), "Couldn't save: Access is denied. (os error 5)");
    EXPECT_EQ(r->error_code(), ErrorCode::needs_admin);
    EXPECT_EQ(r->failure().os_code, 5);
  }
  EXPECT_EQ(failed.error(), "Access is denied. (os error 5)");  // the original is left alone
}

TEST(Shared, PoisonedByUnwindingHolderButStillUsable) {
  Shared<int> member(std::in_place, 1);
  EXPECT_FALSE(member.poisoned());
  try {
    // The guard lives inside the try block so that it is destroyed while the exception unwinds,
    // which both poisons the value and frees the lock before the checks below.
    auto guard = member.lock();
    *guard = 2;
    throw std::runtime_error("fail");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(member.poisoned());
  // The write made before the throw is kept, so the value is 2 and not 1. Poisoning is a mark to
  // ask about, not a bar to locking.
  EXPECT_EQ(*member.lock(), 2);
}

TEST(OsError, TextForm) {
  std::string text = platform::os_error_text(2);
  EXPECT_TRUE(text.ends_with(" (os error 2)")) << text;
  EXPECT_GT(text.size(), std::string(" (os error 2)").size());
  EXPECT_NE(text.find_first_not_of(' '), std::string::npos);
  // Looks at the character just before the suffix: a line break ending the system's message must
  // not end up inside the text.
  EXPECT_NE(text[text.size() - std::string(" (os error 2)").size() - 1], '\n');
}

// The file calls fail in the one shape: the system's text, its code, and
// `exists` for a taken name, which callers compare instead of the code.
TEST(OsError, FileFailuresCarryTheirCodeAndText) {
  test::TempDir dir;
  const auto file = dir.path() / "made";
  // The first call has to succeed, since it takes the name that the second call then fails on.
  ASSERT_TRUE(platform::create_new_file(file, "one"));
  auto again = platform::create_new_file(file, "two");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error_code(), ErrorCode::exists);
  EXPECT_EQ(again.error(), platform::os_error_text(again.failure().os_code));

  // The source is absent while the target is there, so the code is the general one and not exists.
  // The system's own number is still kept.
  auto missing = platform::replace_file(dir.path() / "absent", file);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error_code(), ErrorCode::failed);
  EXPECT_NE(missing.failure().os_code, 0);
  // System code 0 means success, so it becomes a result without an error.
  EXPECT_TRUE(platform::os_result(0));
}

}  // namespace
}  // namespace trovik::core
