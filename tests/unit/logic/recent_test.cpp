/*
 * Checks the averages and peaks taken over the newest snapshots of a ring, for single apps and for
 * the whole processor. Rings are built by hand with the newest snapshot at the back.
 */
#include "logic/recent.h"

#include <gtest/gtest.h>

#include <limits>

namespace trovik::logic {
namespace {

// Each call makes new key objects, so the same app in two snapshots has equal text behind
// different pointers; the statistics must group by text.
LoadSnapshot snap(float cpu, const std::vector<std::pair<std::string, AppLoad>>& apps) {
  LoadSnapshot s;
  s.cpu = cpu;
  for (const auto& [key, load] : apps)
    s.apps.emplace_back(std::make_shared<std::string>(key), load);
  return s;
}

TEST(Recent, ShortRingAveragesOverTheWholeWindow) {
  // The loads are disk, cpu, gpu. App "a" is in one of two snapshots, so its cpu is 40 / 2 = 20
  // with a single sample. The divisor is the 2 snapshots present, not the 60 asked for.
  std::deque<LoadSnapshot> ring = {snap(10, {{"a", {100, 40, 4}}}), snap(30, {{"b", {0, 2, 0}}})};
  auto stats = recent_app_stats(ring, 60);
  ASSERT_EQ(stats.size(), 2u);
  const AppStats& a = stats.at("a");
  EXPECT_FLOAT_EQ(a.cpu, 20);
  EXPECT_FLOAT_EQ(a.cpu_max, 40);
  EXPECT_DOUBLE_EQ(a.disk_bps, 50);
  EXPECT_FLOAT_EQ(a.gpu, 2);
  EXPECT_EQ(a.samples, 1u);
  EXPECT_FLOAT_EQ(recent_cpu_average(ring, 60), 20);
}

TEST(Recent, WindowIsTheNewestSnapshots) {
  std::deque<LoadSnapshot> ring;
  for (int i = 0; i < 300; ++i) {
    ring.push_back(snap(static_cast<float>(i), {{"a", {0, static_cast<float>(i), 0}}}));
  }
  // The last three loads are 297, 298 and 299, with mean 298 and peak 299.
  auto last3 = recent_app_stats(ring, 3);
  EXPECT_FLOAT_EQ(last3.at("a").cpu, 298);
  EXPECT_FLOAT_EQ(last3.at("a").cpu_max, 299);
  EXPECT_EQ(last3.at("a").samples, 3u);
  EXPECT_FLOAT_EQ(recent_cpu_average(ring, 3), 298);
  EXPECT_EQ(recent_app_stats(ring, 1000).at("a").samples, 300u);  // the whole ring
  EXPECT_FLOAT_EQ(recent_cpu_average(ring, 1000), 149.5f);
}

TEST(Recent, EmptyWindow) {
  std::deque<LoadSnapshot> ring;
  EXPECT_TRUE(recent_app_stats(ring, 10).empty());
  EXPECT_EQ(recent_cpu_average(ring, 10), 0.0f);
  ring.push_back(snap(50, {{"a", {0, 5, 0}}}));
  // A window of 0 must give 0 even with data in the ring, rather than divide by zero.
  EXPECT_TRUE(recent_app_stats(ring, 0).empty());
  EXPECT_EQ(recent_cpu_average(ring, 0), 0.0f);
}

TEST(Recent, NotANumberNeverRaisesThePeak) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::deque<LoadSnapshot> ring = {snap(0, {{"a", {0, 7, 0}}}), snap(0, {{"a", {0, nan, 0}}})};
  EXPECT_FLOAT_EQ(recent_app_stats(ring, 2).at("a").cpu_max, 7);
}

}  // namespace
}  // namespace trovik::logic
