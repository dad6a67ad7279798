/*
 * Checks how a group of processes is written as JSON and how a list of groups is copied. Each test
 * starts from one sample group with fixed values, so the expected text and the untouched original
 * can be compared exactly.
 */
#include "logic/app_group.h"

#include <gtest/gtest.h>

#include <limits>

namespace trovik::logic {
namespace {

AppGroup sample_group() {
  AppGroup g;
  g.key = "chrome";
  g.name = "Google Chrome";
  g.kind = AppKind::app;
  g.pids = {12, 40};
  g.count = 2;
  // As a float, 12.3 is not exact; widened to a double it prints as 12.300000190734863, which the
  // JSON text below expects.
  g.cpu = 12.3f;
  g.mem = 1024;
  g.disk_bps = 0.5;
  g.run_secs = 7;
  g.procs = {ProcInfo{40, "chrome.exe", 12.3f, 1000, 0.5, "chrome --type=renderer"},
             ProcInfo{12, "chrome.exe", 0.0f, 24, 0.0, ""}};
  return g;
}

TEST(AppGroups, JsonForm) {
  // The comparison is on the whole text, so it also fixes the alphabetical key order and the
  // defaults written for fields the sample leaves unset, such as an empty cwd.
  EXPECT_EQ(dump_compact(app_group_to_value(sample_group())),
            R"({"about":"","count":2,"cpu":12.300000190734863,"cwd":"","disk_bps":0.5,"exe":"",)"
            R"("gpu":0.0,"key":"chrome","kind":"app","mem":1024,"name":"Google Chrome",)"
            R"("orphan":false,"pids":[12,40],"procs":[{"cmd":"chrome --type=renderer",)"
            R"("cpu":12.300000190734863,"disk_bps":0.5,"mem":1000,"name":"chrome.exe","pid":40},)"
            R"({"cmd":"","cpu":0.0,"disk_bps":0.0,"mem":24,"name":"chrome.exe","pid":12}],)"
            R"("run_secs":7,"vram":0})");
}

TEST(AppGroups, NonFiniteLoadsAreNull) {
  AppGroup g = sample_group();
  g.cpu = std::numeric_limits<float>::quiet_NaN();
  g.disk_bps = std::numeric_limits<double>::infinity();
  Json v = app_group_to_value(g);
  EXPECT_TRUE(v["cpu"].is_null());
  EXPECT_TRUE(v["disk_bps"].is_null());
  // The finite zero left in gpu stays a number, so null marks a non-finite load and not an idle
  // one.
  EXPECT_TRUE(v["gpu"].is_number());
}

TEST(AppGroups, CloneIsDeep) {
  std::vector<AppGroup> groups = {sample_group()};
  std::vector<AppGroup> copy = clone_app_groups(groups);
  copy[0].procs[0].cmd = "changed";
  copy[0].pids.push_back(99);
  EXPECT_EQ(groups[0].procs[0].cmd, "chrome --type=renderer");
  EXPECT_EQ(groups[0].pids.size(), 2u);
  EXPECT_EQ(copy[0].kind, groups[0].kind);
  EXPECT_TRUE(clone_app_groups({}).empty());
}

}  // namespace
}  // namespace trovik::logic
