/*
 * Pins down how graphics counter readings become figures for adapters, processes and apps. An
 * instance name is split into its parts, its engine type picks the kinds of work the load counts
 * for, and build_gpu_snapshot gathers the readings into adapters and processes. group_gpu_usage
 * then adds up the processes of one app, taking a map like the one the snapshot holds. The inputs
 * are written by hand, so nothing depends on the machine's own counters, and they include
 * malformed names, negative values and not-a-number.
 */
#include "logic/monitor_counters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "logic/gpu_usage.h"

namespace trovik::logic {
namespace {

// Compares unequal even to itself, so the tests check the figure that is kept or put in its place.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(Counters, ParseInstanceNames) {
  struct Case {
    const char* name;
    std::optional<std::string> luid;
    std::optional<std::string> engtype;
    std::optional<uint32_t> pid;
    std::optional<uint32_t> eng;
    uint32_t phys;
  };
  // Expected values come in the order luid, engtype, pid, eng, phys. A luid is two parts joined
  // and put in lower case; engtype takes the whole rest of the name, underscores included; phys
  // falls back to 0 when missing or not a number. A pid must fit 32 bits: 4294967295 is read,
  // 4294967296 is not. The keys themselves match in lower case only, and of two pids the later one
  // counts.
  const Case cases[] = {
      {"pid_1234_luid_0x00000000_0x0000D1A3_phys_0_eng_3_engtype_VideoDecode",
       "0x00000000_0x0000d1a3", "VideoDecode", 1234, 3, 0},
      {"luid_0x00000000_0x0000C1E5_phys_1", "0x00000000_0x0000c1e5", std::nullopt, std::nullopt,
       std::nullopt, 1},
      {"pid_1_luid_0x1_0x2_phys_0_eng_0_engtype_", "0x1_0x2", "", 1, 0, 0},
      {"pid_1_luid_0x1_0x2_phys_0_eng_0_engtype_Copy_engtype_x", "0x1_0x2", "Copy_engtype_x", 1, 0,
       0},
      {"pid_1_luid__0x2_eng_0_engtype_3D", std::nullopt, "3D", 1, 0, 0},  // empty luid part
      // One luid part short: the luid swallows "eng", so no engine number is left.
      {"pid_1_luid_0x1_eng_0_engtype_3D", "0x1_eng", "3D", 1, std::nullopt, 0},
      {"pid_abc_luid_0x1_0x2_phys_x_eng_+7_engtype_3D", "0x1_0x2", "3D", std::nullopt, 7, 0},
      {"pid_4294967296_luid_0x1_0x2_eng_-1_engtype_3D", "0x1_0x2", "3D", std::nullopt, std::nullopt,
       0},
      {"pid_4294967295_luid_0x1_0x2_eng_1_engtype_3D", "0x1_0x2", "3D", 4294967295u, 1, 0},
      {"PID_1_LUID_0x1_0x2_eng_1_engtype_3D", std::nullopt, "3D", std::nullopt, 1, 0},
      {"pid_1_pid_2_eng", std::nullopt, std::nullopt, 2, std::nullopt, 0},
      {"", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    EngineInstance e = parse_engine_instance(c.name);
    EXPECT_EQ(e.luid, c.luid) << c.name;
    // Comparing optionals keeps a missing part apart from an empty one: a name that ends in
    // "engtype_" has an empty type, not none.
    EXPECT_EQ(e.engtype, c.engtype) << c.name;
    EXPECT_EQ(e.pid, c.pid) << c.name;
    EXPECT_EQ(e.eng, c.eng) << c.name;
    EXPECT_EQ(e.phys, c.phys) << c.name;
  }
}

TEST(Counters, EngineKinds) {
  struct Case {
    const char* type;
    GpuEngineUsage expect;
  };
  // Loads come in the order d3, compute, copy, encode, decode. Matching ignores case, VideoCodec
  // counts for both encode and decode, and a type that fits no rule, such as Security, adds
  // nothing.
  const Case cases[] = {
      {"VideoEncode", {0, 0, 0, 50, 0}}, {"VideoDecode", {0, 0, 0, 0, 50}},
      {"VideoCodec", {0, 0, 0, 50, 50}}, {"3D", {50, 0, 0, 0, 0}},
      {"Graphics_1", {50, 0, 0, 0, 0}},  {"GDI Render", {50, 0, 0, 0, 0}},
      {"Compute_0", {0, 50, 0, 0, 0}},   {"Cuda", {0, 50, 0, 0, 0}},
      {"Copy", {0, 0, 50, 0, 0}},        {"Security", {0, 0, 0, 0, 0}},
      {"ENCODE3D", {0, 0, 0, 50, 0}},  // the first rule that matches
  };
  for (const auto& c : cases) {
    GpuEngineUsage u;
    classify_gpu_engine(u, c.type, 50.0f);
    EXPECT_EQ(u.d3, c.expect.d3) << c.type;
    EXPECT_EQ(u.compute, c.expect.compute) << c.type;
    EXPECT_EQ(u.copy, c.expect.copy) << c.type;
    EXPECT_EQ(u.encode, c.expect.encode) << c.type;
    EXPECT_EQ(u.decode, c.expect.decode) << c.type;
  }
  // A kind keeps its highest load; not-a-number never wins and is replaced.
  GpuEngineUsage u;
  classify_gpu_engine(u, "3D", 30.0f);
  classify_gpu_engine(u, "3D", 20.0f);
  classify_gpu_engine(u, "3D", kNaN);
  EXPECT_EQ(u.d3, 30.0f);
  // A stored NaN has to give way explicitly: with a plain greater-than test, 5 > NaN is false and
  // the NaN would stay for good.
  u.d3 = kNaN;
  classify_gpu_engine(u, "3D", 5.0f);
  EXPECT_EQ(u.d3, 5.0f);
}

// The type has to come last, because the parser takes everything after "engtype_" as the type.
std::string inst(uint32_t pid, const char* luid, uint32_t eng, const char* type) {
  return "pid_" + std::to_string(pid) + "_luid_" + luid + "_phys_0_eng_" + std::to_string(eng) +
         "_engtype_" + type;
}

// Returns a pointer into the snapshot's own list, valid only while that snapshot lives and its
// list is unchanged; null when no adapter has the key. Keys are compared exactly, so pass them in
// lower case.
const AdapterUsage* adapter(const GpuSnapshot& s, const std::string& key) {
  for (const auto& a : s.adapters) {
    if (a.key == key) return &a;
  }
  return nullptr;
}

TEST(Counters, SnapshotSumsAndCaps) {
  const char* A = "0x0_0xA";
  const char* B = "0x0_0xB";
  // On adapter A, engine 0 sums 60 + 60 + 100 = 220 and is cut to 100, engine 1 has 30 and engine
  // 5 has 70. The adapter's busy figure is that of its busiest engine, not a sum over engines. A
  // row without a process still loads its adapter, while a row lacking the luid, type or engine
  // number gives its process no entry.
  std::vector<platform::CounterItem> engine = {
      {inst(10, A, 0, "3D"), 60},
      {inst(20, A, 0, "3D"), 60},   // one engine, two processes
      {inst(30, A, 0, "3D"), 150},  // counts 100
      {inst(40, A, 1, "3D"), 30},
      {inst(40, B, 2, "VideoDecode"), 50},
      {"pid_x_luid_0x0_0xA_phys_0_eng_5_engtype_Copy", 70},  // no process
      {"pid_50_luid_0x0_0xA_phys_0_engtype_3D", 99},         // no engine number
      {"pid_51_phys_0_eng_0_engtype_3D", 99},                // no luid
      {"pid_52_luid_0x0_0xA_phys_0_eng_0", 99},              // no type
      {inst(60, "0x0_0XB", 3, "Copy"), -5},                  // upper-case luid, negative
  };
  // The negative reading adds nothing, so process 40 keeps 250000000. Process 70 has no engine row
  // but still gets an entry, with busy 0 and the luid of its memory row.
  std::vector<platform::CounterItem> memory = {
      {"pid_70_luid_0x0_0xB_phys_0", 1e9},  // memory only
      {"pid_40_luid_0x0_0xB_phys_0", 2.5e8},
      {"pid_40_luid_0x0_0xB_phys_0", -7},
      {"luid_0x0_0xB_phys_0", 5},  // no pid
  };
  // Rows of one luid add up across phys: 1000.9 and 24 give 1024, the fraction dropped. -3 counts
  // as 0, and 1e30 stops at UINT64_MAX, since converting a double that does not fit is undefined
  // in C++.
  std::vector<platform::CounterItem> dedicated = {{"luid_0x0_0xA_phys_0", 1000.9},
                                                  {"luid_0x0_0xA_phys_1", 24},
                                                  {"luid_0x0_0xC_phys_0", -3},
                                                  {"luid_0x0_0xD_phys_0", 1e30}};
  std::vector<platform::CounterItem> shared = {{"luid_0x0_0xB_phys_0", 512},
                                               {"luid_0x0_0xB_phys_0", std::nan("")}};
  GpuSnapshot s = build_gpu_snapshot(engine, memory, dedicated, shared);

  std::vector<std::string> keys;
  for (const auto& a : s.adapters) keys.push_back(a.key);
  // A dedicated memory row alone is enough to list an adapter, as for the last two keys.
  EXPECT_EQ(keys, (std::vector<std::string>{"0x0_0xa", "0x0_0xb", "0x0_0xc", "0x0_0xd"}));

  const AdapterUsage* a = adapter(s, "0x0_0xa");
  EXPECT_EQ(a->busy, 100.0f);
  EXPECT_EQ(a->engines.d3, 100.0f);
  EXPECT_EQ(a->engines.copy, 70.0f);
  EXPECT_EQ(a->dedicated, 1024u);
  const AdapterUsage* b = adapter(s, "0x0_0xb");
  EXPECT_EQ(b->busy, 50.0f);
  EXPECT_EQ(b->engines.decode, 50.0f);
  EXPECT_EQ(b->engines.copy, 0.0f);
  EXPECT_EQ(b->shared, 512u);
  EXPECT_EQ(adapter(s, "0x0_0xc")->dedicated, 0u);
  EXPECT_EQ(adapter(s, "0x0_0xd")->dedicated, UINT64_MAX);

  EXPECT_EQ(s.procs.at(10).busy, 60.0f);
  EXPECT_EQ(s.procs.at(30).busy, 100.0f);
  // Process 40 runs on both adapters: busy is the larger of 30 and 50, the luid follows that
  // larger load, and the engine kinds are kept from both.
  const ProcessGpu& p40 = s.procs.at(40);
  EXPECT_EQ(p40.busy, 50.0f);
  EXPECT_EQ(p40.luid, "0x0_0xb");
  EXPECT_EQ(p40.engines.d3, 30.0f);
  EXPECT_EQ(p40.engines.decode, 50.0f);
  EXPECT_EQ(p40.vram, 250000000u);
  const ProcessGpu& p70 = s.procs.at(70);
  EXPECT_EQ(p70.busy, 0.0f);
  EXPECT_EQ(p70.luid, "0x0_0xb");
  EXPECT_EQ(p70.vram, 1000000000u);
  EXPECT_EQ(s.procs.at(60).busy, 0.0f);
  EXPECT_FALSE(s.procs.count(50) || s.procs.count(51) || s.procs.count(52));
}

// The later row takes the luid here, the opposite of group_gpu_usage below, where the first in the
// list wins a full tie.
TEST(Counters, EqualLoadsGiveTheAdapterMetLast) {
  GpuSnapshot s = build_gpu_snapshot(
      {{inst(1, "0x0_0x1", 0, "3D"), 20}, {inst(1, "0x0_0x2", 0, "3D"), 20}}, {}, {}, {});
  EXPECT_EQ(s.procs.at(1).luid, "0x0_0x2");
  EXPECT_TRUE(build_gpu_snapshot({}, {}, {}, {}).adapters.empty());
}

TEST(GroupGpu, SumsCapsAndBusiestAdapter) {
  std::unordered_map<uint32_t, ProcessGpu> procs;
  // Busy adds up to 60 + 50 + 10 = 120 and is cut to 100; encode, 70 + 40 = 110, is cut on its
  // own. Process 3 still counts in the sums, and id 99, which the map lacks, is skipped.
  procs[1] = {"luid_a", 100'000'000, 1, 60, {60, 0, 0, 70, 0}};
  procs[2] = {"luid_b", 0, 2, 50, {50, 0, 10, 40, 0}};
  procs[3] = {"", 5'000'000'000, 3, 10, {10, 0, 0, 0, 0}};  // no luid: not a candidate
  GroupGpuUsage u = group_gpu_usage({1, 2, 3, 99}, procs);
  EXPECT_EQ(u.gpu, 100.0f);
  EXPECT_EQ(u.vram, 5'100'000'000u);
  EXPECT_EQ(u.luid, "luid_a");
  EXPECT_EQ(u.engines.d3, 100.0f);
  EXPECT_EQ(u.engines.copy, 10.0f);
  EXPECT_EQ(u.engines.encode, 100.0f);

  // Equal scores: the first in list order wins; memory breaks a tie in load.
  procs[4] = {"luid_c", 0, 4, 60, {}};
  // Both loads are 60; luid_a wins from second place because its process holds 100,000,000 of
  // memory against 0.
  EXPECT_EQ(group_gpu_usage({4, 1}, procs).luid, "luid_a");
  procs[5] = {"luid_d", 0, 5, 60, {}};
  EXPECT_EQ(group_gpu_usage({4, 5}, procs).luid, "luid_c");

  GroupGpuUsage none = group_gpu_usage({7, 8}, procs);
  EXPECT_EQ(none.gpu, 0.0f);
  EXPECT_EQ(none.vram, 0u);
  EXPECT_EQ(none.luid, "");

  procs[6] = {"luid_e", 0, 6, kNaN, {}};
  EXPECT_EQ(group_gpu_usage({6}, procs).gpu, 100.0f);  // a sum that is not a number is full
  EXPECT_EQ(group_gpu_usage({6}, procs).luid, "");
}

}  // namespace
}  // namespace trovik::logic
