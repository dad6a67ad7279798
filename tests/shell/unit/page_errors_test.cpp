/*
 * Checks the undoing of percent-encoding and the logging of page errors. The first test compares a
 * table of texts with their bytes, nullopt meaning refused. The second feeds one PageErrorLog in a
 * fixed order, as each answer depends on the texts before it, then reads the log file back.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/hex.h"
#include "common/test_support.h"
#include "core/log.h"
#include "shell/linux/parts.h"

namespace trovik::shell {
namespace {

using test::DataFolder;
using test::read_file;

TEST(PercentDecoded, GivesTheBytesOfEncodeUriComponentsText) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  };
  // The explicit length 3 keeps the leading zero byte, which would otherwise end the string.
  // "%%41" fails at its first "%", though "%41" alone is valid.
  const Case cases[] = {
      {"", ""},
      {"%7B%22cmd%22%3A%22get_settings%22%7D", R"({"cmd":"get_settings"})"},
      {"caf%C3%A9%20%F0%9F%98%80", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
      {"a-b_c.d!e~f*g'h(i)", "a-b_c.d!e~f*g'h(i)"},
      {"%00%ff%Ff", std::string("\0\xff\xff", 3)},
      // A "%" without two hex digits after it.
      {"%", std::nullopt},
      {"ab%4", std::nullopt},
      {"%4g", std::nullopt},
      {"%%41", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(percent_decoded(c.text), c.bytes) << c.text;
}

// Each text once, cut where a character begins, ill-formed bytes replaced,
// and no more than the most of them in a run.
TEST(PageErrors, EachTextIsLoggedOnceAndTheirNumberIsBounded) {
  DataFolder folder;
  core::open_log();
  PageErrorLog errors;
  EXPECT_TRUE(log_page_error(errors, "TypeError: thrown in a timer"));
  EXPECT_FALSE(log_page_error(errors, "TypeError: thrown in a timer"));
  std::string wide;
  while (wide.size() <= kLongestPageError) wide += "\xc3\xa9";
  // The one-byte "x" puts each two-byte character at an odd offset, so a cut at the even limit
  // would split one; the text kept is one byte shorter.
  wide = "x" + wide;
  EXPECT_TRUE(log_page_error(errors, wide));
  // The same text once cut.
  EXPECT_FALSE(log_page_error(errors, wide + "more"));
  EXPECT_TRUE(log_page_error(errors, "bad \xff byte"));
  // Starts from the number already held, so this fills the log exactly to its limit.
  for (size_t i = errors.texts.size(); i < kMostPageErrors; ++i) {
    EXPECT_TRUE(log_page_error(errors, "fault " + std::to_string(i)));
  }
  EXPECT_FALSE(log_page_error(errors, "one too many"));
  core::close_log();

  const std::string log = read_file(folder.logs() / "trovik.log");
  EXPECT_NE(log.find(" ERROR page error: TypeError: thrown in a timer\n"), std::string::npos);
  const std::string cut = wide.substr(0, kLongestPageError - 1);
  EXPECT_NE(log.find(" ERROR page error: " + cut + "\n"), std::string::npos);
  EXPECT_NE(log.find(" ERROR page error: bad \xef\xbf\xbd byte\n"), std::string::npos);
  EXPECT_EQ(log.find("one too many"), std::string::npos);
  size_t lines = 0;
  for (size_t at = log.find("page error: "); at != std::string::npos;
       at = log.find("page error: ", at + 1)) {
    ++lines;
  }
  // Neither the repeats nor the text past the limit added a line.
  EXPECT_EQ(lines, kMostPageErrors);
}

}  // namespace
}  // namespace trovik::shell
