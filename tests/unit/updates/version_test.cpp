/*
 * Pins down the three parsers behind the update check: semantic versions with their ordering, RFC
 * 3339 dates with the text written back from them, and the JSON release document. Most tests walk
 * a table of inputs and name the failing one in the message. Parsed results are checked for
 * success before they are dereferenced. The release tests build on the other two, since a document
 * with an unreadable version or date is refused as a whole.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "updates/release.h"
#include "updates/semver.h"

namespace trovik::updates {
namespace {

TEST(SemVer, ParsesTheStrictForm) {
  // The limits sit in pairs across the two tables. 18446744073709551615 is the largest 64-bit
  // unsigned value and parses, while one more must fail instead of wrapping to 0. A lone 0 is a
  // valid pre-release identifier, but 01 is not.
  const char* good[] = {"0.2.1",
                        "1.0.0-alpha",
                        "1.0.0-alpha.1",
                        "1.0.0-0.3.7",
                        "1.0.0-x.7.z.92",
                        "1.0.0+20130313144700",
                        "1.0.0-beta+exp.sha.5114f85",
                        "18446744073709551615.0.0",
                        "1.0.0-a-b--c"};
  const char* bad[] = {"",
                       "1",
                       "1.2",
                       "1.2.3.4",
                       "v1.2.3",
                       "01.2.3",
                       "1.02.3",
                       "1.2.03",
                       "1.2.3-",
                       "1.2.3-01",
                       "1.2.3-a..b",
                       "1.2.3+",
                       "1.2.3+a..b",
                       "1.2.3-a_b",
                       " 1.2.3",
                       "1.2.3 ",
                       "18446744073709551616.0.0",
                       "-1.2.3",
                       "1.2.x"};
  for (const char* v : good) EXPECT_TRUE(parse_semver(v).has_value()) << v;
  for (const char* v : bad) EXPECT_FALSE(parse_semver(v).has_value()) << v;
}

TEST(SemVer, PrecedenceOfTheStandardsExample) {
  // Each ranks below the next.
  const std::vector<std::string> order = {"0.2.0",       "0.2.1-rc.1",    "0.2.1",
                                          "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                          "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                                          "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                                          "1.1.0",       "2.0.0",         "10.0.0"};
  // Pairing every entry with every other, itself included, checks both directions and equality: 15
  // versions give 225 comparisons.
  for (size_t i = 0; i < order.size(); ++i) {
    for (size_t j = 0; j < order.size(); ++j) {
      auto a = parse_semver(order[i]), b = parse_semver(order[j]);
      ASSERT_TRUE(a && b);
      // The positions supply the expected ordering. "1.0.0-beta.2" is at 7 and "1.0.0-beta.11" at
      // 8, so 7 <=> 8 expects less; comparing the identifiers as text would put 11 before 2. A new
      // version must therefore be inserted at its rank.
      EXPECT_EQ(compare_semver(*a, *b), i <=> j) << order[i] << " vs " << order[j];
    }
  }
}

TEST(SemVer, BuildMetadataNeverCounts) {
  auto a = parse_semver("1.0.0+build.1"), b = parse_semver("1.0.0+build.2"),
       c = parse_semver("1.0.0");
  EXPECT_EQ(compare_semver(*a, *b), std::strong_ordering::equal);
  // A version with build metadata also equals the same version without it, so a release that
  // differs only there doesn't count as newer.
  EXPECT_EQ(compare_semver(*a, *c), std::strong_ordering::equal);
}

TEST(ReleaseDate, ReadsRfc3339AndWritesTheDateText) {
  // The written form keeps the local time and its offset instead of converting to UTC:
  // 03:04:05+05:30 stays 3:04:05 with +05:30:00. The hour loses its leading zero, and the fraction
  // loses trailing zeros but keeps at least one digit, so .120 becomes .12 and no fraction becomes
  // .0. Of ten fraction digits nine remain, and -00:00 is written with a plus.
  const std::pair<const char*, const char*> cases[] = {
      {"2024-12-10T09:00:00Z", "2024-12-10 9:00:00.0 +00:00:00"},
      {"2024-12-10t23:59:59z", "2024-12-10 23:59:59.0 +00:00:00"},
      {"2025-01-02T03:04:05.120Z", "2025-01-02 3:04:05.12 +00:00:00"},
      {"2025-01-02T03:04:05.000000001+05:30", "2025-01-02 3:04:05.000000001 +05:30:00"},
      {"2025-01-02T00:00:00.5-08:00", "2025-01-02 0:00:00.5 -08:00:00"},
      {"2024-02-29T12:00:00-00:00", "2024-02-29 12:00:00.0 +00:00:00"},
      {"2025-01-02T03:04:05.1234567891Z", "2025-01-02 3:04:05.123456789 +00:00:00"},
  };
  for (const auto& [text, written] : cases) {
    auto date = parse_rfc3339(text);
    ASSERT_TRUE(date.has_value()) << text;
    EXPECT_EQ(release_date_text(*date), written);
  }
  // Well-shaped text is not enough: 2023 has no 29 February, and hour 24 is refused. The offset is
  // mandatory and needs two-digit hours below 24.
  const char* bad[] = {"",
                       "2024-12-10",
                       "2024-12-10 09:00:00Z",
                       "2024-12-10T09:00:00",
                       "2023-02-29T00:00:00Z",
                       "2024-13-01T00:00:00Z",
                       "2024-12-10T24:00:00Z",
                       "2024-12-10T09:60:00Z",
                       "2024-12-10T09:00:00.Z",
                       "2024-12-10T09:00:00+1:00",
                       "2024-12-10T09:00:00+24:00",
                       "2024-12-10T09:00:00Zx",
                       "24-12-10T09:00:00Z"};
  for (const char* text : bad) EXPECT_FALSE(parse_rfc3339(text).has_value()) << text;
}

TEST(ReleaseDocument, ThePlatformEntryOrTheTopLevel) {
  auto r = parse_release(R"({"version":"1.2.3","notes":"n","pub_date":"2024-12-10T09:00:00Z",
      "platforms":{"linux-x86_64":{"url":"https://h/l","signature":"s1"},
                   "windows-x86_64":{"url":"https://h/w","signature":"s2"}}})",
                         "windows-x86_64");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->version, "1.2.3");
  EXPECT_EQ(r->notes, "n");
  ASSERT_TRUE(r->pub_date.has_value());
  // The address and signature come from the entry whose key equals the second argument, while
  // version, notes and date are read from the top level.
  EXPECT_EQ(r->url, "https://h/w");
  EXPECT_EQ(r->signature, "s2");

  // Without "platforms" the top level supplies the address and signature. Absent notes become
  // empty text and an absent date stays unset.
  auto top = parse_release(R"({"version":"1.2.3","url":"https://h/p","signature":"s"})", "x");
  ASSERT_TRUE(top.ok());
  EXPECT_EQ(top->url, "https://h/p");
  EXPECT_EQ(top->notes, "");
  EXPECT_FALSE(top->pub_date.has_value());

  // A document with nothing for this platform still parses, so callers must test for an empty url
  // before downloading. Null notes count as absent, whereas a number there is an error.
  auto none = parse_release(R"({"version":"1.2.3","notes":null,"platforms":{"other":{}}})", "x");
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->url, "");
}

TEST(ReleaseDocument, RefusesWhatItCannotRead) {
  // The messages are compared in full, so rewording one means changing it here too. A version of
  // the wrong type reads as missing, but a malformed one is quoted back.
  const std::pair<const char*, const char*> cases[] = {
      {"<html>", "the release document is not JSON"},
      {"[1]", "the release document is not a JSON object"},
      {"{}", "the release has no version"},
      {R"({"version":1})", "the release has no version"},
      {R"({"version":"1.2"})", "the release's version is not a semantic version: 1.2"},
      {R"({"version":"1.2.3","notes":5})", "\"notes\" is not text"},
      {R"({"version":"1.2.3","pub_date":"yesterday"})",
       "the release's date is not an RFC 3339 date: yesterday"},
      {R"({"version":"1.2.3","platforms":[]})", "\"platforms\" is not an object"},
      {R"({"version":"1.2.3","platforms":{"x":"https://h"}})", "the entry for x is not an object"},
      {R"({"version":"1.2.3","platforms":{"x":{"url":1}}})", "\"url\" is not text"},
  };
  for (const auto& [text, error] : cases) {
    // The key "x" matters to the last two cases: only an entry under that name is looked into and
    // can raise their errors.
    auto r = parse_release(text, "x");
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error(), error);
  }
}

}  // namespace
}  // namespace trovik::updates
