#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "store/state.h"

namespace trovik::store {
namespace {

// Texts that need every kind of care: JSON escapes, other control
// characters, non-ASCII, ill-formed UTF-8 (written as U+FFFD).
const std::string kTexts[] = {
    "",
    "plain",
    "quote \" back\\slash / slash",
    "controls \b\f\n\r\t \x01\x1f \x7f",
    std::string("nul \0 inside", 12),
    "Grüße – 日本 ✓ 🎮",
    "bad \xff\xfe, cut \xe2\x82, lone \x80, over-long \xc0\xaf, surrogate \xed\xa0\x80",
};

float float_of_bits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// Records covering every field kind; the floats come from raw bits of a fixed
// generator, so the cases are the same on every platform.
std::vector<Saved> writer_cases() {
  std::vector<Saved> cases(3);  // the first stays empty: every list empty
  std::mt19937 rng(2026);
  auto any_float = [&rng] { return float_of_bits(static_cast<uint32_t>(rng())); };

  Saved& texts = cases[1];
  texts.version = kStateVersion;
  texts.settings = default_settings();
  texts.settings.theme = kTexts[3];
  texts.settings.window_mode = kTexts[5];
  texts.settings.close_action = kTexts[6];
  for (size_t i = 0; i < std::size(kTexts); ++i) {
    const std::string& t = kTexts[i];
    Episode e{i, i + 60, t, 1.5f, 100, 0.1f, -0.0f};
    e.culprits.push_back(Culprit{t, t, t, 12.3f, 1e20f, UINT64_MAX, 1e-7f});
    if (i % 2 == 0) e.game = t;
    texts.episodes.push_back(std::move(e));
    texts.changes.push_back(Change{i, i, t, t, Json{{t, t}, {"n", -3}}, i % 2 == 1});
  }
  texts.episodes.push_back(Episode{});  // no culprits, no game
  texts.changes.push_back(Change{UINT64_MAX, 0, "k", "t", nullptr});
  texts.changes.push_back(
      Change{7, 7, "k", "t",
             Json::parse(R"({"z":[],"a":{},"m":[1.5,-2,18446744073709551615,1e300,true,null],)"
                         R"("b":{"y":"\u00e9\u0001","x":[{}]}})")});
  texts.notes = {UINT64_MAX, 1};

  Saved& floats = cases[2];
  const float special[] = {0.0f,
                           -0.0f,
                           1.0f,
                           16777216.0f,
                           std::numeric_limits<float>::max(),
                           std::numeric_limits<float>::min(),
                           std::numeric_limits<float>::denorm_min(),
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN()};
  for (float f : special)
    floats.minutes.push_back({.ts = 1, .cpu = f, .mem = -f, .cpu_max = f / 3, .gpu = f * 7});
  for (uint64_t i = 0; i < 300; ++i) {
    floats.minutes.push_back({.ts = i * 60,
                              .cpu = any_float(),
                              .mem = any_float(),
                              .cpu_max = any_float(),
                              .gpu = any_float()});
  }
  return cases;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The fixture holds, one file per line, what the earlier writer wrote for
// these records: files stay byte for byte what they were.
TEST(StateWriter, WritesTheBytesTheEarlierWriterWrote) {
  const std::vector<std::string> expected =
      lines_of(test::read_file(test::fixture("store/writer_cases.txt")));
  const std::vector<Saved> cases = writer_cases();
  ASSERT_EQ(expected.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(state_to_text(cases[i]), expected[i]) << "case " << i;
    auto back = state_from_text(expected[i]);
    ASSERT_TRUE(back) << "case " << i << ": " << back.error();
    EXPECT_EQ(state_to_text(*back), expected[i]) << "case " << i;
  }
}

}  // namespace
}  // namespace trovik::store
