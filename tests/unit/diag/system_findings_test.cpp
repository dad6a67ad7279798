/*
 * Checks which findings the system rules report for a given PC state, with their scores, texts,
 * actions and order. Each test shapes a Scene, lets findings() run the whole rule set over it and
 * usually picks out one id with with_id, so that findings from other rules do not disturb the
 * check. Tables of cases sit on both sides of a threshold, where a score of 0 stands for no
 * finding. The tests at the end look at the complete list instead: when all_clear appears and how
 * equal scores are ordered.
 */
#include "diag/system_findings.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "scene.h"

namespace trovik::diag {
namespace {

using test::cpu_load;
using test::disk_load;
using test::ids;
using test::kGiB;
using test::kMiB;
using test::Scene;
using test::with_id;

using Strings = std::vector<std::string>;

// ---- processor ---------------------------------------------------------------

TEST(CpuHog, ScoreAtTheThreshold) {
  // The scores fit 30 + 0.8 × load, with the fraction cut off and a cap of 99. A load of 15 gives
  // 42, 86 gives 98.8 and so 98, and 87.5 would give 100 but stops at 99. At 14.9 the app is below
  // the limit and is not reported.
  struct Case {
    float load;
    size_t found;
    uint32_t score;
  } cases[] = {{15.0f, 1, 42}, {14.9f, 0, 0},  {50.0f, 1, 70},
               {86.0f, 1, 98}, {87.5f, 1, 99}, {100.0f, 1, 99}};
  for (const Case& c : cases) {
    Scene s;
    s.group("app", "App");
    // A full window of equal loads makes the average the load itself, so the table value is what
    // the rule compares.
    s.fill(100, 20, {{"app", cpu_load(c.load)}});
    auto hogs = with_id(s.findings(), "cpu_hog");
    // ASSERT stops the test here when the count is wrong, because hogs[0] below would read past
    // the end of an empty vector.
    ASSERT_EQ(hogs.size(), c.found) << c.load;
    if (c.found) {
      EXPECT_EQ(hogs[0].score, c.score) << c.load;
    }
  }
}

TEST(CpuHog, TextsEvidenceAndAction) {
  Scene s;
  logic::AppGroup& g = s.group("app", "Busy App", logic::AppKind::app, 3 * kGiB, 4);
  // One process is enough for the "busiest process" line. The count in the evidence comes from the
  // group's count of 4, not from the length of this list.
  g.procs = {{42, "busy.exe", 12.5f, 0, 0, ""}};
  s.fill(100, 40, {{"app", logic::AppLoad{0, 30, 0}}});
  // 99 snapshots at 30 and one at 60 average 30.3, which still prints as 30%, while the peak line
  // shows 60%. This tells the average apart from the peak.
  s.m.snapshots.back().apps[0].second.cpu = 60;  // the peak; the average moves by 0.3
  auto hogs = with_id(s.findings(), "cpu_hog");
  ASSERT_EQ(hogs.size(), 1u);
  const Finding& f = hogs[0];
  EXPECT_EQ(f.title, "Busy App is using 30% of your CPU");
  EXPECT_EQ(f.summary, "Busy App has kept your processor busy, leaving less for everything else.");
  EXPECT_EQ(f.evidence, (Strings{"Averaged 30% of total CPU over the last 5 minutes (peak 60%)",
                                 "4 processes, 3.0 GB of memory",
                                 "Busiest process right now: busy.exe (PID 42) at 12%"}));
  EXPECT_EQ(f.fixes, (Strings{"If you're not using Busy App, close it, or use End task below."}));
  EXPECT_EQ(f.group_key, "app");
  EXPECT_EQ(f.action, "end_group");
  // This app has no note, and without one the finding is not marked as passing. The defender and
  // search indexer cases below show the opposite.
  EXPECT_FALSE(f.transient);
}

TEST(CpuHog, SingleProcessAndIdleBusiestProcessGiveLessEvidence) {
  Scene s;
  // With a count of 1, both the process line and the busiest process line are left out, even
  // though that process runs at 40%. Only the average remains.
  s.group("one", "One", logic::AppKind::app, kGiB, 1).procs = {{7, "one.exe", 40, 0, 0, ""}};
  // Three processes earn the process line, but a busiest process at 1% is too idle to be named.
  s.group("many", "Many", logic::AppKind::app, kGiB, 3).procs = {{8, "many.exe", 1.0f, 0, 0, ""}};
  // Ten snapshots of 3 s cover 30 seconds, so the evidence must speak of the time really covered
  // and not of the full window. The two loads tie, and "one" comes first because its group was
  // added first, although "many" sorts first by key.
  s.fill(10, 50, {{"one", cpu_load(20)}, {"many", cpu_load(20)}});
  auto hogs = with_id(s.findings(), "cpu_hog");
  ASSERT_EQ(hogs.size(), 2u);
  EXPECT_EQ(hogs[0].evidence.size(), 1u);
  EXPECT_EQ(hogs[1].evidence,
            (Strings{"Averaged 20% of total CPU over the last 30 seconds (peak 20%)",
                     "3 processes, 1.0 GB of memory"}));
}

TEST(CpuHog, SystemAppsGetNoActionAndGamesTheirOwnAdvice) {
  Scene s;
  s.group("svchost", "Service Host", logic::AppKind::system);
  s.group("game", "Some Game", logic::AppKind::game);
  // The game is added last but has twice the load, so it must come out first. Its own summary and
  // fixes replace the general ones, while End task stays available.
  s.fill(100, 60, {{"svchost", cpu_load(20)}, {"game", cpu_load(40)}});
  auto hogs = with_id(s.findings(), "cpu_hog");
  ASSERT_EQ(hogs.size(), 2u);
  EXPECT_EQ(hogs[0].group_key, "game");
  EXPECT_EQ(hogs[0].action, "end_group");
  EXPECT_EQ(hogs[0].summary,
            "Some Game is a game, and games are meant to use your PC heavily. It becomes a "
            "problem when nothing is left for everything else.");
  EXPECT_EQ(hogs[0].fixes,
            (Strings{"Close browsers and other apps while you play, or turn on Game boost in "
                     "History so they step aside automatically.",
                     "If the game itself stutters, lower its graphics settings or cap its frame "
                     "rate (for example to 60 FPS)."}));
  EXPECT_EQ(hogs[1].group_key, "svchost");
  // A system app gets no button to end it; only the kind of the group differs from the usual case.
  EXPECT_FALSE(hogs[1].action);
}

TEST(CpuHog, NoteFromTheExeNameElseTheKey) {
  Scene s;
  // The exe's stem names the note even though the key does not.
  s.group("defender", "Microsoft Defender Antivirus").exe =
      "C:\\ProgramData\\Microsoft\\Windows Defender\\Platform\\MsMpEng.exe";
  // No exe: the key up to its ":" names it.
  s.group("chrome:work", "Google Chrome");
  // The loads differ only to fix the order: defender at 30 is hogs[0] and chrome:work at 20 is
  // hogs[1].
  s.fill(100, 60, {{"defender", cpu_load(30)}, {"chrome:work", cpu_load(20)}});
  auto hogs = with_id(s.findings(), "cpu_hog");
  ASSERT_EQ(hogs.size(), 2u);
  EXPECT_TRUE(hogs[0].summary.starts_with("Defender is scanning files."));
  EXPECT_EQ(hogs[0].fixes.size(), 1u);
  EXPECT_TRUE(hogs[0].fixes[0].starts_with("Let the scan finish."));
  // Being transient comes from the matched note: the scan note sets it, the browser note does not.
  EXPECT_TRUE(hogs[0].transient);
  EXPECT_TRUE(hogs[1].summary.starts_with("Browsers run a separate process"));
  EXPECT_FALSE(hogs[1].transient);
}

TEST(CpuHog, AtMostFourBusiestFirstAndEqualLoadsInAppGroupOrder) {
  Scene s;
  // Added in reverse alphabetical order on purpose. Snapshots list the apps by key, so only a tie
  // broken by the group list can put d before b.
  for (const char* k : {"e", "d", "c", "b", "a"}) s.group(k, std::string("App ") + k);
  s.fill(100, 90,
         {{"a", cpu_load(16)},
          {"b", cpu_load(20)},
          {"c", cpu_load(30)},
          {"d", cpu_load(20)},
          {"e", cpu_load(18)}});
  // App a averages 16, above the limit of 15, and would be a finding of its own. It is missing
  // only because four busier apps take the places.
  Strings keys;
  for (const Finding& f : with_id(s.findings(), "cpu_hog")) keys.push_back(*f.group_key);
  // d and b tie at 20 %: d comes first, as in the group list.
  EXPECT_EQ(keys, (Strings{"c", "d", "b", "e"}));
}

TEST(CpuHog, AppsThatAreNoCurrentGroupAreSkipped) {
  Scene s;
  // No group is added, as when an app has closed but still appears in older snapshots. There is
  // then nothing to name or to end, so even a load of 50 is passed over.
  s.fill(100, 50, {{"gone", cpu_load(50)}});
  EXPECT_TRUE(with_id(s.findings(), "cpu_hog").empty());
}

TEST(CpuSaturated, GateTextsAndFix) {
  // Both gates must be met: 10 snapshots and an average of 85. Nine snapshots fail even at 99%,
  // and ten fail at 84.9%. The score stays at 75 above the gate, and the CPU count only selects
  // the fix.
  struct Case {
    size_t snapshots;
    float average;
    uint64_t cpus;
    bool found;
  } cases[] = {{10, 85, 8, true}, {9, 99, 8, false}, {10, 84.9f, 8, false}, {100, 95, 4, true}};
  for (const Case& c : cases) {
    Scene s;
    // The spaces and the tab around the brand must be gone in the fix text, which puts the name in
    // the middle of a sentence.
    s.m.cpu_brand = " \tTest CPU 4000  ";
    s.m.cpu_count = c.cpus;
    for (const char* k : {"a", "b", "c", "d"}) s.group(k, std::string("App ") + k);
    // Only the three busiest apps become evidence, so d at 5 is dropped. Apps a and c tie at 10
    // and keep the order of the group list.
    s.fill(c.snapshots, c.average,
           {{"a", cpu_load(10)}, {"b", cpu_load(40)}, {"c", cpu_load(10)}, {"d", cpu_load(5)}});
    auto found = with_id(s.findings(), "cpu_saturated");
    ASSERT_EQ(found.size(), c.found ? 1u : 0u) << c.snapshots << " " << c.average;
    if (!c.found) continue;
    const Finding& f = found[0];
    EXPECT_EQ(f.score, 75u);
    EXPECT_EQ(f.title, "Your processor has been maxed out (" +
                           std::to_string(static_cast<int>(c.average)) + "% average)");
    EXPECT_EQ(f.summary, "When the CPU is pegged, every click waits in line.");
    EXPECT_EQ(f.evidence, (Strings{"App b: 40%", "App a: 10%", "App c: 10%"}));
    EXPECT_EQ(f.action, "open_apps");
    // Four threads count as few, and the advice names the processor and its thread count. With
    // eight the advice is about closing apps.
    EXPECT_EQ(f.fixes,
              c.cpus == 4
                  ? Strings{"Your Test CPU 4000 has 4 threads. A browser with many tabs plus a "
                            "game or build can saturate it; close what you're not using."}
                  : Strings{"Close the apps at the top of this list that you aren't actively "
                            "using."});
  }
}

TEST(SystemFindings, TooFewSamplesMakeNoAppFindings) {
  Scene s;
  s.group("app", "App");
  // 90% CPU and 100 MiB/s would trigger the processor and disk rules many times over, but two
  // snapshots are too few to judge. The fallback then says so and leaves the CPU average out of
  // the evidence.
  s.fill(2, 100, {{"app", logic::AppLoad{100.0 * kMiB, 90, 0}}});
  auto findings = s.findings();
  EXPECT_EQ(ids(findings), (Strings{"all_clear"}));
  EXPECT_EQ(findings[0].summary, "Still gathering data. Give it a few more seconds.");
  EXPECT_EQ(findings[0].evidence, (Strings{"Memory 25% used"}));
}

// ---- memory ------------------------------------------------------------------

TEST(Memory, PressureBands) {
  // The bands start exactly at 80% and 90%. With 10 GiB in total, 8 GiB used scores 58 and one
  // byte less is no pressure; 9 GiB scores 82 and one byte less stays at 58.
  struct Case {
    uint64_t used;   // of 10 GiB
    uint32_t score;  // 0: no pressure, a hog instead
  } cases[] = {{8 * kGiB - 1, 0}, {8 * kGiB, 58}, {9 * kGiB - 1, 58}, {9 * kGiB, 82}};
  for (const Case& c : cases) {
    Scene s;
    // 6 GiB is 60% of the total, which is enough for memory_hog. That shows the two rules exclude
    // each other: the hog is reported only while there is no pressure.
    s.group("app", "App", logic::AppKind::app, 6 * kGiB);
    s.memory(10 * kGiB, c.used);
    auto findings = s.findings();
    auto pressure = with_id(findings, "memory_pressure");
    EXPECT_EQ(with_id(findings, "memory_hog").size(), c.score ? 0u : 1u) << c.used;
    ASSERT_EQ(pressure.size(), c.score ? 1u : 0u) << c.used;
    if (c.score) {
      EXPECT_EQ(pressure[0].score, c.score) << c.used;
    }
  }
}

TEST(Memory, PressureTakesThePlaceOfLowRam) {
  Scene s;
  // 7 GiB is small enough for low_ram, and 6 of 7 GiB is about 86% used. Comparing the whole list
  // shows that pressure is then the only finding.
  s.memory(7 * kGiB, 6 * kGiB);
  EXPECT_EQ(ids(s.findings()), (Strings{"memory_pressure"}));
}

TEST(Memory, PressureTextsOnASmallPc) {
  Scene s;
  // 7 of 8 GiB is 87.5%, shown as 88%. The swap use is one byte over a quarter of 4 GiB, which is
  // just enough for the page file line.
  s.memory(8 * kGiB, 7 * kGiB, 4 * kGiB, kGiB + 1);
  s.group("small", "Small", logic::AppKind::app, 100 * kMiB);
  s.group("big", "Big", logic::AppKind::app, 3 * kGiB);
  // Mid and Mid Two tie at 1 GiB and keep their list order. Only the three largest groups are
  // named, so Small is left out.
  s.group("mid", "Mid", logic::AppKind::app, kGiB);
  s.group("mid2", "Mid Two", logic::AppKind::app, kGiB);
  auto findings = s.findings();
  auto pressure = with_id(findings, "memory_pressure");
  ASSERT_EQ(pressure.size(), 1u);
  const Finding& f = pressure[0];
  EXPECT_EQ(f.title, "Memory is 88% full");
  EXPECT_EQ(f.summary,
            "When RAM runs out, Windows moves data to the disk (the page file), which is far "
            "slower. Apps stutter and switching between them lags.");
  EXPECT_EQ(f.evidence, (Strings{"7.0 GB of 8.0 GB in use", "1.0 GB pushed out to the page file",
                                 "Big: 3.0 GB", "Mid: 1.0 GB", "Mid Two: 1.0 GB"}));
  EXPECT_EQ(f.fixes, (Strings{"Close Big or other large apps you're not using.",
                              "8.0 GB of RAM is tight for Windows 11 with a modern browser. 16 GB "
                              "is the comfortable minimum."}));
  EXPECT_EQ(f.group_key, "big");
  EXPECT_EQ(f.action, "open_apps");
}

TEST(Memory, PressureWithoutGroupsOrSwap) {
  Scene s;
  s.memory(32 * kGiB, 30 * kGiB, 4 * kGiB, kGiB);  // exactly a quarter: no swap line
  auto pressure = with_id(s.findings(), "memory_pressure");
  ASSERT_EQ(pressure.size(), 1u);
  EXPECT_EQ(pressure[0].evidence, (Strings{"30.0 GB of 32.0 GB in use"}));
  // With no group there is no app to suggest closing, and 32 GiB is not called tight, so neither
  // fix applies.
  EXPECT_TRUE(pressure[0].fixes.empty());
  EXPECT_FALSE(pressure[0].group_key);
}

TEST(Memory, HogNeedsTwoGibAndThirtyPercent) {
  // Both limits must be met. 2 of 6 GiB is 33% and passes, and one byte less fails on the 2 GiB
  // limit. 5 of 16 GiB is 31% and passes, while 5 of 20 GiB is 25% and fails on the share.
  struct Case {
    uint64_t total;
    uint64_t mem;
    bool found;
  } cases[] = {{6 * kGiB, 2 * kGiB, true},
               {6 * kGiB, 2 * kGiB - 1, false},
               {16 * kGiB, 5 * kGiB, true},
               {20 * kGiB, 5 * kGiB, false}};
  for (const Case& c : cases) {
    Scene s;
    // Half used keeps the scene well below the 80% at which memory_pressure would take over from
    // the hog rule.
    s.memory(c.total, c.total / 2);
    s.group("small", "Small", logic::AppKind::app, 10 * kMiB);
    s.group("vmmemwsl", "WSL virtual machine", logic::AppKind::system, c.mem, 2).about = "About it";
    auto hogs = with_id(s.findings(), "memory_hog");
    ASSERT_EQ(hogs.size(), c.found ? 1u : 0u) << c.mem;
    if (!c.found) continue;
    const Finding& f = hogs[0];
    EXPECT_EQ(f.score, 40u);
    EXPECT_EQ(f.title,
              "WSL virtual machine is holding " + core::format_bytes(c.mem) + " of memory");
    EXPECT_EQ(f.evidence, (Strings{"About it", "2 processes"}));
    EXPECT_TRUE(f.fixes[0].starts_with("Run `wsl --shutdown` when you're done"));
    EXPECT_EQ(f.group_key, "vmmemwsl");
    EXPECT_FALSE(f.action);  // a system app
  }
}

TEST(Memory, HogTextsWithoutNote) {
  Scene s;
  // 6 of 16 GiB is 37.5%, which the summary rounds to 38%.
  s.memory(16 * kGiB, 8 * kGiB);
  s.group("editor", "Editor", logic::AppKind::app, 6 * kGiB, 1);
  auto hogs = with_id(s.findings(), "memory_hog");
  ASSERT_EQ(hogs.size(), 1u);
  EXPECT_EQ(hogs[0].summary, "That's 38% of your RAM in one app.");
  EXPECT_EQ(hogs[0].evidence, (Strings{"1 processes"}));
  EXPECT_EQ(hogs[0].fixes, (Strings{"Restart Editor to give the memory back."}));
  EXPECT_EQ(hogs[0].action, "end_group");
}

TEST(Memory, LowRam) {
  // The limit is 7.5 GiB, which is 8053063680 bytes, and it is exclusive: one byte less is low,
  // the exact figure is not.
  struct Case {
    uint64_t total;
    bool found;
  } cases[] = {{7 * kGiB, true}, {8053063680ULL - 1, true}, {8053063680ULL, false}};
  for (const Case& c : cases) {
    Scene s;
    s.memory(c.total, c.total / 2);
    auto low = with_id(s.findings(), "low_ram");
    ASSERT_EQ(low.size(), c.found ? 1u : 0u) << c.total;
    if (!c.found) continue;
    EXPECT_EQ(low[0].score, 38u);
    EXPECT_EQ(low[0].title, "Only " + core::format_bytes(c.total) + " of RAM");
    EXPECT_EQ(low[0].summary, "Windows 11 plus a browser uses most of that on its own.");
    EXPECT_EQ(low[0].fixes,
              (Strings{"Upgrading to 16 GB is usually cheap and makes a large difference."}));
  }
}

TEST(Memory, UnknownTotalSuppressesTheMemoryRules) {
  Scene s;
  // A total of 0 means there is nothing to take a share of. The 64 GiB group must not become a
  // hog, and the memory line disappears from the all_clear evidence.
  s.memory(0, 0);
  s.group("big", "Big", logic::AppKind::app, 64 * kGiB);
  s.fill(5, 10);
  auto findings = s.findings();
  EXPECT_EQ(ids(findings), (Strings{"all_clear"}));
  EXPECT_EQ(findings[0].evidence, (Strings{"CPU averaged 10%"}));
}

// ---- drives ------------------------------------------------------------------

TEST(DiskFull, ScoresAndTexts) {
  // On the system drive the free share separates the scores: 1% and 4% give 85, while 9% gives 65.
  // Other drives stay at 30, whether the share is low (12 of 200 GiB) or the space is under 10 GiB
  // (one byte less, though still 20%). 12 of 100 GiB passes neither way, and a total of 0 is
  // skipped.
  struct Case {
    const char* mount;
    uint64_t total;
    uint64_t available;
    bool is_system;
    uint32_t score;  // 0: no finding
    const char* evidence;
  } cases[] = {
      {"C:\\", 1000 * kGiB, 9 * kGiB + 900 * kMiB, true, 85, "9.9 GB free of 1000.0 GB (1%)"},
      {"C:\\", 100 * kGiB, 9 * kGiB, true, 65, "9.0 GB free of 100.0 GB (9%)"},
      {"C:\\", 100 * kGiB, 4 * kGiB, true, 85, "4.0 GB free of 100.0 GB (4%)"},
      {"D:\\", 200 * kGiB, 12 * kGiB, false, 30, "12.0 GB free of 200.0 GB (6%)"},
      {"D:\\", 100 * kGiB, 12 * kGiB, false, 0, ""},
      {"D:\\", 50 * kGiB, 10 * kGiB - 1, false, 30, "10.0 GB free of 50.0 GB (20%)"},
      {"E:\\", 0, 0, false, 0, ""},
  };
  for (const Case& c : cases) {
    Scene s;
    s.drive(c.mount, c.total, c.available, c.is_system);
    auto full = with_id(s.findings(), "disk_full");
    ASSERT_EQ(full.size(), c.score ? 1u : 0u) << c.mount << " " << c.available;
    if (!c.score) continue;
    const Finding& f = full[0];
    EXPECT_EQ(f.score, c.score);
    // Only the first two characters of the mount, such as "C:", belong in the title.
    EXPECT_EQ(f.title, std::string("Your ") + std::string(c.mount, 2) + " drive is almost full");
    EXPECT_EQ(f.summary, c.is_system
                             ? "Windows needs free space on C: for updates, the page file and "
                               "temporary files. Below about 10 GB, things slow down and updates "
                               "fail."
                             : "This drive is nearly out of space.");
    EXPECT_EQ(f.evidence, (Strings{c.evidence}));
    EXPECT_EQ(f.fixes, (Strings{"Open Storage to see what's taking the space."}));
    EXPECT_EQ(f.action, "open_storage");
  }
}

TEST(DiskFull, OneFindingPerDriveInListOrder) {
  Scene s;
  s.drive("C:\\", 100 * kGiB, 50 * kGiB, true);
  s.drive("D:\\", 100 * kGiB, 1 * kGiB);
  // A drive mounted in a folder keeps its whole path in the title and loses just the trailing
  // backslash.
  s.drive("D:\\mnt\\data\\", 100 * kGiB, 2 * kGiB);
  Strings titles;
  for (const Finding& f : with_id(s.findings(), "disk_full")) titles.push_back(f.title);
  EXPECT_EQ(titles,
            (Strings{"Your D: drive is almost full", "Your D:\\mnt\\data drive is almost full"}));
}

TEST(DiskBusy, ScoreOnSsdAndHardDrive) {
  // The scores fit 40 + MiB/s, with the rate counted up to 30 and the fraction cut off, plus 15 on
  // a hard drive. So 29.9 gives 69, 200 gives 70, and 40 on a hard drive gives 30 + 40 + 15 = 85.
  // The kind is matched in either case.
  struct Case {
    double mib;
    const char* kind;
    uint32_t score;  // 0: none
  } cases[] = {{15, "SSD", 55},  {14.99, "SSD", 0}, {29.9, "SSD", 69},
               {200, "SSD", 70}, {15, "HDD", 70},   {40, "hdd", 85}};
  for (const Case& c : cases) {
    Scene s;
    s.drive("C:\\", 500 * kGiB, 200 * kGiB, true, c.kind);
    s.group("copy", "Copier");
    s.fill(100, 10, {{"copy", disk_load(c.mib * kMiB)}});
    auto busy = with_id(s.findings(), "disk_busy");
    ASSERT_EQ(busy.size(), c.score ? 1u : 0u) << c.mib;
    if (!c.score) continue;
    const Finding& f = busy[0];
    EXPECT_EQ(f.score, c.score) << c.mib << c.kind;
    EXPECT_EQ(f.title, "Copier is constantly reading and writing the disk");
    EXPECT_EQ(f.summary, "Other apps have to wait for the disk while this runs.");
    EXPECT_EQ(f.group_key, "copy");
    EXPECT_FALSE(f.action);
    // The score alone does not tell the drive kind, because the 200 MiB/s case on an SSD also
    // reaches 70.
    bool hdd = c.score >= 70 && std::string(c.kind) != "SSD";
    EXPECT_EQ(f.fixes.size(), hdd ? 1u : 0u);
  }
}

TEST(DiskBusy, NoteHardDriveFixAndEvidence) {
  Scene s;
  s.drive("C:\\", 500 * kGiB, 200 * kGiB, true, "HDD");
  s.group("searchindexer", "Windows Search indexer");
  s.fill(100, 10, {{"searchindexer", disk_load(20 * kMiB)}});
  auto busy = with_id(s.findings(), "disk_busy");
  ASSERT_EQ(busy.size(), 1u);
  const Finding& f = busy[0];
  EXPECT_EQ(f.evidence, (Strings{"Averaged 20 MB/s over the last 5 minutes"}));
  EXPECT_TRUE(f.summary.starts_with("Windows is indexing your files for search."));
  // The note's own fix comes first and the general hard drive advice is added after it.
  ASSERT_EQ(f.fixes.size(), 2u);
  EXPECT_TRUE(f.fixes[0].starts_with("It usually settles within an hour."));
  EXPECT_EQ(f.fixes[1],
            "Windows is on a hard drive, which makes disk-heavy work very noticeable. An SSD is "
            "the single biggest speed-up for this PC.");
  EXPECT_TRUE(f.transient);
}

TEST(DiskBusy, EqualScoresInAppGroupOrder) {
  Scene s;
  s.group("zeta", "Zeta");
  s.group("alpha", "Alpha");
  s.group("mid", "Mid");
  // 50 and 40 MiB/s both reach the cap and score 70, so the higher rate does not win: zeta leads
  // because its group was added first. At 16 MiB/s mid scores 56 and comes last.
  s.fill(100, 10,
         {{"alpha", disk_load(50 * kMiB)},
          {"mid", disk_load(16 * kMiB)},
          {"zeta", disk_load(40 * kMiB)}});
  Strings keys;
  for (const Finding& f : with_id(s.findings(), "disk_busy")) keys.push_back(*f.group_key);
  EXPECT_EQ(keys, (Strings{"zeta", "alpha", "mid"}));
}

TEST(SystemHdd, OnlyForTheSystemDrive) {
  // The kind is compared without regard to case, and "Unknown" is not taken for a hard drive. The
  // same hard drive as a data drive is no finding.
  struct Case {
    const char* kind;
    bool is_system;
    bool found;
  } cases[] = {{"HDD", true, true},
               {"hdd", true, true},
               {"SSD", true, false},
               {"HDD", false, false},
               {"Unknown", true, false}};
  for (const Case& c : cases) {
    Scene s;
    s.drive("C:\\", 500 * kGiB, 200 * kGiB, c.is_system, c.kind);
    auto hdd = with_id(s.findings(), "system_hdd");
    ASSERT_EQ(hdd.size(), c.found ? 1u : 0u) << c.kind << c.is_system;
    if (!c.found) continue;
    EXPECT_EQ(hdd[0].score, 50u);
    EXPECT_EQ(hdd[0].title, "Windows is installed on a hard drive");
    EXPECT_EQ(hdd[0].summary,
              "Spinning hard drives are 20\u201350\u00D7 slower than SSDs for the small reads "
              "Windows does constantly. Boot, app launches and updates all feel slow.");
    EXPECT_EQ(hdd[0].fixes,
              (Strings{"Move Windows to an SSD. Even an inexpensive SATA SSD transforms an older "
                       "PC."}));
    EXPECT_FALSE(hdd[0].action);
  }
}

// ---- uptime and startup ------------------------------------------------------

TEST(Uptime, DaysAndScore) {
  // Whole days count: 6 days 23 hours is nothing yet, and one second short of 20 days still reads
  // 19. The score is 20 plus the days, capped at 40, so 7 days give 27 and 25 days give 40.
  struct Case {
    uint64_t secs;
    uint32_t score;  // 0: none
    const char* title;
  } cases[] = {{6 * 86400 + 23 * 3600, 0, ""},
               {7 * 86400, 27, "Your PC hasn't restarted in 7 days"},
               {19 * 86400 + 86399, 39, "Your PC hasn't restarted in 19 days"},
               {20 * 86400, 40, "Your PC hasn't restarted in 20 days"},
               {25 * 86400, 40, "Your PC hasn't restarted in 25 days"}};
  for (const Case& c : cases) {
    Scene s;
    s.uptime_secs = c.secs;
    auto up = with_id(s.findings(), "uptime");
    ASSERT_EQ(up.size(), c.score ? 1u : 0u) << c.secs;
    if (!c.score) continue;
    EXPECT_EQ(up[0].score, c.score);
    EXPECT_EQ(up[0].title, c.title);
    EXPECT_EQ(up[0].summary,
              "Memory leaks, stuck updates and leftover processes build up over time.");
    EXPECT_EQ(up[0].fixes, (Strings{"Use Restart, not Shut down. With Fast Startup on, Shut down "
                                    "doesn't fully reset Windows."}));
  }
}

TEST(Startup, CountAndScore) {
  // The score fits 20 + 3 × (programs − 8), capped at 50: 8 give 20, 13 would give 35 and 18 reach
  // the cap. With present false the count is ignored, so 30 programs are no finding.
  struct Case {
    bool present;
    uint64_t enabled;
    uint32_t score;  // 0: none
  } cases[] = {{true, 7, 0}, {true, 8, 20}, {true, 18, 50}, {true, 1000000, 50}, {false, 30, 0}};
  for (const Case& c : cases) {
    Scene s;
    s.startup_present = c.present;
    s.startup_enabled = c.enabled;
    auto found = with_id(s.findings(), "startup");
    ASSERT_EQ(found.size(), c.score ? 1u : 0u) << c.enabled;
    if (!c.score) continue;
    EXPECT_EQ(found[0].score, c.score);
    EXPECT_EQ(found[0].title, std::to_string(c.enabled) + " programs start automatically");
    EXPECT_EQ(found[0].summary, "Each one adds to boot time and keeps running in the background.");
    EXPECT_EQ(found[0].action, "open_startup");
  }
}

// ---- all clear and order -----------------------------------------------------

TEST(AllClear, WhenNothingIsFelt) {
  Scene s;
  // 12.4 prints as 12%. No app loads are given, so no rule has anything to report.
  s.fill(100, 12.4f);
  auto findings = s.findings();
  ASSERT_EQ(ids(findings), (Strings{"all_clear"}));
  const Finding& f = findings[0];
  EXPECT_EQ(f.score, 0u);
  EXPECT_EQ(f.level, "ok");
  EXPECT_EQ(f.title, "Nothing is slowing your PC down right now");
  EXPECT_EQ(f.summary, "Over the last 5 minutes, no app has hogged the CPU, memory or disk.");
  EXPECT_EQ(f.evidence, (Strings{"CPU averaged 12%", "Memory 25% used"}));
  EXPECT_TRUE(f.fixes.empty());
  EXPECT_FALSE(f.action);
}

TEST(AllClear, StaysAheadOfLowFindingsAndGoesWithAFeltOne) {
  Scene s;
  s.uptime_secs = 7 * 86400;
  s.fill(5, 10);
  // Uptime scores 27 here, too low to count as felt. all_clear therefore remains and leads the
  // list in spite of its own score of 0.
  EXPECT_EQ(ids(s.findings()), (Strings{"all_clear", "uptime"}));

  s.startup_present = true;
  s.startup_enabled = 13;  // 35
  // At 35 the startup finding counts as felt, so all_clear must go, while the low uptime finding
  // stays.
  EXPECT_EQ(ids(s.findings()), (Strings{"startup", "uptime"}));
}

TEST(SystemFindings, SortedByScoreWithRuleOrderAmongEquals) {
  Scene s;
  s.memory(16 * kGiB, 8 * kGiB);
  s.drive("C:\\", 500 * kGiB, 200 * kGiB, true, "HDD");
  // 5 GiB free on a drive that is not the system drive gives disk_full a score of 30, the lowest
  // here, so it ends up last.
  s.drive("D:\\", 500 * kGiB, 5 * kGiB);
  s.group("hog", "Hog", logic::AppKind::app, 6 * kGiB);  // memory_hog 40
  s.group("burn", "Burner");
  s.fill(100, 50, {{"burn", cpu_load(25)}});  // cpu_hog 50
  s.uptime_secs = 30 * 86400;                 // uptime 40
  auto findings = s.findings();
  // system_hdd and cpu_hog tie at 50: cpu_hog's rule runs first.
  EXPECT_EQ(ids(findings), (Strings{"cpu_hog", "system_hdd", "memory_hog", "uptime", "disk_full"}));
}

}  // namespace
}  // namespace trovik::diag
