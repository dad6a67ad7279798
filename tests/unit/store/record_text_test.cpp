/*
 * Holds the direct writers, write_episode and write_minute, to the same text as dumping the JSON
 * values built from the same records. Samples with quotes, non-finite floats and an absent game go
 * through both routes, and the strings are compared.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "base/json_writer.h"
#include "store/state.h"

namespace trovik::store {
namespace {

Episode sample_episode() {
  Episode e;
  e.start = 1'700'000'000;
  e.end = 1'700'000'095;
  e.reason = "both";
  e.avg_cpu = 93.3f;
  e.peak_cpu = 100;
  e.peak_mem = std::numeric_limits<float>::quiet_NaN();
  e.peak_gpu = 0.6f;
  e.culprits = {Culprit{"chrome", "Google \"Chrome\"", "app", 41.25f, 80, 3ull << 30, 4.9f},
                Culprit{"game", "Elden Ring", "game", 0, 12.5f, 0, 88}};
  e.game = "Elden Ring";
  return e;
}

// The text written straight from the records is the text of their JSON values.
TEST(RecordText, MatchesTheJsonValues) {
  Episode bare;
  bare.reason = "cpu";
  const Episode episodes[] = {sample_episode(), bare};
  for (const Episode& e : episodes) {
    // An indent of -1 gives compact text and 2 gives the indented layout; both must match.
    for (int indent : {-1, 2}) {
      std::string out;
      JsonWriter w(out, indent);
      write_episode(w, e);
      EXPECT_EQ(out, episode_to_value(e).dump(indent)) << indent;
    }
  }
  const Minute minute{.ts = 1'700'000'040,
                      .cpu = 12.3f,
                      .mem = 50,
                      .cpu_max = std::numeric_limits<float>::infinity(),
                      .gpu = 0.25f};
  std::string out;
  JsonWriter w(out);
  write_minute(w, minute);
  // write_minute emits one bare object while minutes_to_value returns an array, so the brackets
  // are added here.
  EXPECT_EQ("[" + out + "]", minutes_to_value({minute}).dump());
}

}  // namespace
}  // namespace trovik::store
