/*
 * Checks how findings are scored, worded, written as JSON, merged and sorted. A computed number
 * first goes through score_from, then new_scored_finding caps it at 99 and derives the level from
 * it. Later findings are added with append_findings and put in order by sort_findings, which are
 * separate steps. The helpers list() and order() turn short pairs into findings and back into
 * "id:score" texts, so a test can compare a whole sequence.
 */
#include "diag/finding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json.h"

namespace trovik::diag {
namespace {

TEST(Finding, LevelBandsAndCap) {
  // The rows sit on both sides of each border: 0 is ok, 1 to 34 low, 35 to 59 medium and 60 upward
  // high. A score of 150 is stored as 99.
  struct Case {
    uint32_t score;
    uint32_t stored;
    const char* level;
  } cases[] = {{0, 0, "ok"},       {1, 1, "low"},    {34, 34, "low"},  {35, 35, "medium"},
               {59, 59, "medium"}, {60, 60, "high"}, {99, 99, "high"}, {150, 99, "high"}};
  for (const Case& c : cases) {
    Finding f = new_scored_finding("x", c.score, "t", "s");
    EXPECT_EQ(f.score, c.stored) << c.score;
    EXPECT_EQ(f.level, c.level) << c.score;
    EXPECT_TRUE(f.evidence.empty() && f.fixes.empty() && !f.group_key && !f.action && !f.transient);
  }
  Finding f = new_scored_finding("x", 30, "t", "s");
  // The level must follow the score: 30 was low, 62 is high.
  set_score(f, 62);
  EXPECT_EQ(f.score, 62u);
  EXPECT_EQ(f.level, "high");
}

TEST(Finding, ScoreFromFloatingPoint) {
  // Fractions are cut off, not rounded. Negative numbers and NaN give 0 and large ones the
  // greatest uint32_t, because converting a double that does not fit is undefined in C++.
  EXPECT_EQ(score_from(42.99), 42u);
  EXPECT_EQ(score_from(-3), 0u);
  EXPECT_EQ(score_from(std::nan("")), 0u);
  EXPECT_EQ(score_from(1e12), std::numeric_limits<uint32_t>::max());
  EXPECT_EQ(score_from(std::numeric_limits<double>::infinity()),
            std::numeric_limits<uint32_t>::max());
  EXPECT_EQ(new_scored_finding("x", score_from(1e12), "t", "s").score, 99u);
}

TEST(Finding, DurationText) {
  // The unit is chosen after rounding to whole seconds: 89.5 becomes 90, and 90 / 60 = 1.5 rounds
  // to 2 minutes. Likewise 5400 / 3600 = 1.5 gives 2 hours. The last row is the greatest 64-bit
  // second count divided by 86400.
  struct Case {
    double secs;
    const char* text;
  } cases[] = {{0, "0 seconds"},     {-5, "0 seconds"},    {1, "1 seconds"},
               {89, "89 seconds"},   {89.4, "89 seconds"}, {89.5, "2 minutes"},
               {90, "2 minutes"},    {149, "2 minutes"},   {150, "3 minutes"},
               {300, "5 minutes"},   {5399, "90 minutes"}, {5400, "2 hours"},
               {172799, "48 hours"}, {172800, "2 days"},   {1e30, "213503982334601 days"}};
  for (const Case& c : cases) EXPECT_EQ(duration_text(c.secs), c.text) << c.secs;
}

TEST(Finding, TimesAndWholeText) {
  EXPECT_EQ(times_text(1), "once");
  EXPECT_EQ(times_text(0), "0 times");
  EXPECT_EQ(times_text(2), "2 times");
  // Rounds to the nearest whole number, unlike score_from, so 42.6 gives 43.
  EXPECT_EQ(whole_text(42.4), "42");
  EXPECT_EQ(whole_text(42.6), "43");
  EXPECT_EQ(whole_text(0), "0");
}

TEST(Finding, JsonFormKeepsEveryKey) {
  Finding bare = new_scored_finding("uptime", 27, "Title", "Summary");
  EXPECT_EQ(dump_compact(finding_to_value(bare)),
            R"({"action":null,"evidence":[],"fixes":[],"group_key":null,"id":"uptime",)"
            R"("level":"low","score":27,"summary":"Summary","title":"Title","transient":false})");

  Finding full = new_scored_finding("cpu_hog", 50, "T", "S");
  full.evidence = {"a", "b"};
  full.fixes = {"c"};
  full.group_key = "chrome";
  full.action = "end_group";
  full.transient = true;
  Json v = finding_to_value(full);
  EXPECT_EQ(v["group_key"], "chrome");
  EXPECT_EQ(v["action"], "end_group");
  EXPECT_EQ(v["evidence"], Json::array({"a", "b"}));
  EXPECT_EQ(v["transient"], true);
}

// The id serves as the title too, and the summary stays empty.
std::vector<Finding> list(std::initializer_list<std::pair<const char*, uint32_t>> items) {
  std::vector<Finding> out;
  for (auto [id, score] : items) out.push_back(new_scored_finding(id, score, id, ""));
  return out;
}

std::vector<std::string> order(const std::vector<Finding>& findings) {
  std::vector<std::string> out;
  for (const Finding& f : findings) out.push_back(f.id + ":" + std::to_string(f.score));
  return out;
}

TEST(Finding, LaterFindingsAndAllClear) {
  // A low later finding keeps "all_clear"; the sort then puts it first.
  auto findings = list({{"all_clear", 0}});
  append_findings(findings, list({{"slow_boot", 30}}));
  sort_findings(findings);
  EXPECT_EQ(order(findings), (std::vector<std::string>{"slow_boot:30", "all_clear:0"}));

  // One felt finding removes it.
  findings = list({{"all_clear", 0}, {"uptime", 27}});
  // The 35 is medium and removes "all_clear", which the low 30 above did not. The rest keeps its
  // order, since appending does not sort.
  append_findings(findings, list({{"low", 10}, {"gpu_hogs", 35}}));
  EXPECT_EQ(order(findings), (std::vector<std::string>{"uptime:27", "low:10", "gpu_hogs:35"}));
}

TEST(Finding, SortIsStableAmongEqualScores) {
  // Three findings share 40 and two share 50, so a sort that is not stable could swap them.
  auto findings = list({{"a", 40}, {"b", 50}, {"c", 40}, {"d", 50}, {"e", 0}, {"f", 40}});
  sort_findings(findings);
  EXPECT_EQ(order(findings),
            (std::vector<std::string>{"b:50", "d:50", "a:40", "c:40", "f:40", "e:0"}));
}

}  // namespace
}  // namespace trovik::diag
