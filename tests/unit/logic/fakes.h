// Scripted sources for the sampler: a process table and system figures that
// tests change between passes, counter queries that open and collect on
// command, and a clock whose wall and monotonic times move separately.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "logic/monitor.h"

namespace trovik::test {

class FakeSystem : public logic::SystemSource {
 public:
  // Returned by copy from processes(), so a test can edit it between passes without touching what
  // an earlier pass received.
  std::vector<platform::ProcessEntry> table;
  // Keyed by process id and separate from the table: a process can be listed while its texts are
  // missing.
  std::map<uint32_t, platform::ProcessDetails> texts;
  platform::CpuTimes cpu;
  platform::MemoryStatus memory_status{16ull << 30, 8ull << 30, 0, 0};
  std::vector<platform::NetworkTotals> nets;
  // The blanks around the name let a test see whether the reader trims it.
  std::string brand = "  Fake CPU 9000 \t";
  std::vector<uint32_t> detail_reads;  // every pid whose texts were read

  std::vector<platform::ProcessEntry> processes() override { return table; }
  platform::ProcessDetails details(uint32_t pid, platform::DetailRequest what) override {
    // Recorded before the lookup, so reads of ids without texts count too, and repeated reads
    // appear repeatedly.
    detail_reads.push_back(pid);
    platform::ProcessDetails d;
    auto it = texts.find(pid);
    if (it == texts.end()) return d;
    // Texts that were not asked for stay at their defaults even when the script has them, so a
    // caller that requests too little notices.
    if (what.exe) d.exe = it->second.exe;
    if (what.cmd) d.cmd = it->second.cmd;
    if (what.cwd) d.cwd = it->second.cwd;
    return d;
  }
  platform::CpuTimes cpu_times() override { return cpu; }
  platform::MemoryStatus memory() override { return memory_status; }
  std::vector<platform::NetworkTotals> networks() override { return nets; }
  std::string processor_brand() override { return brand; }

  // Finds the entry or adds one with just its id set. The reference points into the vector, so
  // adding another process can invalidate it; set the fields before the next call.
  platform::ProcessEntry& proc(uint32_t pid) {
    for (auto& e : table) {
      if (e.pid == pid) return e;
    }
    table.push_back({});
    table.back().pid = pid;
    return table.back();
  }

  // Advances every processor: `busy` of each `total` ticks.
  void tick(uint64_t busy, uint64_t total) {
    // The total is the sum over the processors: with 4 cores, tick(50, 100) adds 200 busy of 400
    // to it and 50 of 100 to each core. Without cores nothing moves.
    cpu.all.busy += busy * cpu.cores.size();
    cpu.all.total += total * cpu.cores.size();
    for (auto& c : cpu.cores) {
      c.busy += busy;
      c.total += total;
    }
  }
};

// What the fake queries answer; shared with the test after the monitor owns
// the query objects.
struct FakeCounterScript {
  // Both queries refuse to open until a test allows it.
  bool gpu_opens = false;
  bool disk_opens = false;
  int gpu_open_calls = 0;
  int disk_open_calls = 0;
  bool gpu_collects = true;
  bool disk_collects = true;
  logic::GpuReadings gpu;
  logic::DiskReadings disk;
};

class FakeGpuCounters : public logic::GpuCounters {
 public:
  explicit FakeGpuCounters(std::shared_ptr<FakeCounterScript> s) : s_(std::move(s)) {}
  bool collect() override { return s_->gpu_collects; }
  logic::GpuReadings read() override { return s_->gpu; }

 private:
  std::shared_ptr<FakeCounterScript> s_;
};

class FakeDiskCounters : public logic::DiskCounters {
 public:
  explicit FakeDiskCounters(std::shared_ptr<FakeCounterScript> s) : s_(std::move(s)) {}
  bool collect() override { return s_->disk_collects; }
  logic::DiskReadings read() override { return s_->disk; }

 private:
  std::shared_ptr<FakeCounterScript> s_;
};

class FakeCounters : public logic::CounterSource {
 public:
  // Every query object opened here shares this script, so a later change reaches queries that are
  // already open.
  std::shared_ptr<FakeCounterScript> script = std::make_shared<FakeCounterScript>();

  std::unique_ptr<logic::GpuCounters> open_gpu_counters() override {
    // Counted before the refusal, so failed attempts to open show up in the count as well.
    script->gpu_open_calls += 1;
    if (!script->gpu_opens) return nullptr;
    return std::make_unique<FakeGpuCounters>(script);
  }
  std::unique_ptr<logic::DiskCounters> open_disk_counters() override {
    script->disk_open_calls += 1;
    if (!script->disk_opens) return nullptr;
    return std::make_unique<FakeDiskCounters>(script);
  }
};

class FakeClock : public logic::Clock {
 public:
  uint64_t wall = 1'700'000'000;
  uint64_t mono = 1'000'000;
  uint64_t unix_now() override { return wall; }
  uint64_t monotonic_ms() override { return mono; }
  void advance(uint64_t ms) {
    mono += ms;
    // Whole seconds: advance(2500) adds 2500 to the monotonic time and 2 to the wall time, and a
    // step below 1000 leaves the wall time alone.
    wall += ms / 1000;
  }
};

}  // namespace trovik::test
