/*
 * Checks what is worked out from live counters: which usage belongs to which adapter, the app rows
 * to show, the app in focus and the apps that compete with it. Most tests fill a GpuScene by hand
 * and pass its parts to one function. Two keys join the data: a luid ties an adapter to its usage
 * and to processes, and a pid ties an app group to its processes. An adapter's luid has to be set,
 * by match_adapter_luids or by the scene, before a lookup by luid can find it. Apps are placed in
 * the tables by the name of their program file.
 */
#include <gtest/gtest.h>

#include "gpu/app_tables.h"
#include "gpu/focus.h"
#include "gpu/live.h"
#include "gpu_scene.h"

namespace trovik::gpu {
namespace {

using test::GpuScene;
using test::kCardLuid;
using test::kChipLuid;
using test::kGiB;
using test::kMiB;

// A bare group with no pids and no load; tests that need a kind or figures set them afterwards.
logic::AppGroup app_with(const std::string& key, const std::string& exe) {
  logic::AppGroup g;
  g.key = key;
  g.exe = exe;
  return g;
}

// Keeps the order of the rows, so comparing the result checks the sorting as well as the choice.
std::vector<std::string> keys(const Json& rows) {
  std::vector<std::string> out;
  for (const Json& r : rows) out.push_back(r["key"]);
  return out;
}

// The stem is the last part of the path, trimmed, without one ".exe" and in lower case. Without a
// file name it is the key up to a colon, with its case kept. The tables are matched exactly, so
// "Resolve" misses where "resolve" is found.
TEST(AppTables, StemAndMembership) {
  struct Case {
    const char* key;
    const char* exe;
    const char* stem;
    bool creative;
  };
  // In "Blender.exe.exe" one ending is removed, and the "blender.exe" that is left is not in the
  // table.
  const Case cases[] = {
      {"blender", "C:\\Program Files\\Blender\\blender.exe", "blender", true},
      {"x", "C:\\Apps\\Blender.EXE", "blender", true},
      {"x", "/opt/obs/obs64.exe ", "obs64", true},  // trimmed, then ".exe" removed
      {"x", "C:\\Apps\\Blender.exe.exe", "blender.exe", false},
      {"Resolve:1", "", "Resolve", false},  // the key keeps its case
      {"resolve:1", "", "resolve", true},
      {"resolve", "C:\\Apps\\", "resolve", true},  // a path ending in a separator
      {"adobe premiere pro", "", "adobe premiere pro", true},
      {"chrome", "C:\\Chrome\\chrome.exe", "chrome", false},
  };
  for (const Case& c : cases) {
    logic::AppGroup g = app_with(c.key, c.exe);
    EXPECT_EQ(app_exe_stem(g), c.stem) << c.exe;
    EXPECT_EQ(is_creative_app(g), c.creative) << c.exe;
  }
  // Names in both tables count for each.
  for (const char* both : {"adobe premiere pro", "adobe media encoder", "resolve"}) {
    // There is no exe here, so the key itself serves as the stem.
    logic::AppGroup g = app_with(both, "");
    EXPECT_TRUE(app_in_list(g, creative_apps()) && app_in_list(g, encoder_apps())) << both;
  }
  EXPECT_TRUE(app_in_list(app_with("explorer", "C:\\Windows\\explorer.exe"), overlay_apps()));
  EXPECT_TRUE(app_in_list(app_with("vlc", "C:\\VLC\\vlc.exe"), video_player_apps()));
  // The exe goes before the key: the key "vlc" would match, but "vlc2" is not in the table, and
  // part of a name is not enough.
  EXPECT_FALSE(app_in_list(app_with("vlc", "C:\\VLC\\vlc2.exe"), video_player_apps()));
  // The sizes are fixed here, so a name added to a table or removed from it needs its count
  // changed too.
  EXPECT_EQ(browser_apps().size(), 7u);
  EXPECT_EQ(video_player_apps().size(), 11u);
  EXPECT_EQ(creative_apps().size(), 15u);
  EXPECT_EQ(encoder_apps().size(), 16u);
  EXPECT_EQ(overlay_apps().size(), 8u);
}

// An adapter takes the first of its own ids that has a live usage. A passes over "other", which
// has none, and stops at "luid_a", although "luid_b" is live as well.
TEST(LiveGraphics, MatchAdapterLuids) {
  GpuScene s;
  s.usage("luid_a", 0, 0, 0);
  s.usage("luid_b", 0, 0, 0);
  // The returned reference is used within this statement only, since the next adapter may move the
  // list. That is why A is reached by index below.
  s.adapter("A", GpuVendor::nvidia, kGiB, false).luids = {"other", "luid_a", "luid_b"};
  s.adapter("B", GpuVendor::amd, kGiB, false).luids = {"luid_b"};
  // An old match has to be replaced, not kept because it is already filled.
  s.info.adapters[0].luid = "stale";
  match_adapter_luids(s.info.adapters, s.sample.adapters);
  EXPECT_EQ(s.info.adapters[0].luid, "luid_a");
  EXPECT_EQ(s.info.adapters[1].luid, "luid_b");
}

// When exactly one adapter has no match, it gets the unclaimed usage with the highest score:
// dedicated bytes plus 1,000,000 for each percent of load.
TEST(LiveGraphics, LoneAdapterTakesTheBusiestUnclaimedUsage) {
  struct Usage {
    const char* key;
    uint64_t dedicated;
    float busy;
  };
  struct Case {
    const char* what;
    std::vector<Usage> usages;
    const char* expected;
  };
  // In the tie, 1,000,000 bytes score the same as 1 % with no memory, and the later one wins. A
  // score of 0 or one that is not a number is never taken.
  const Case cases[] = {
      // 2 GiB beats 100 MiB + 40 % (104,857,600 + 40,000,000).
      {"memory", {{"big", 2 * kGiB, 0}, {"busy", 100 * kMiB, 40}}, "big"},
      {"busy", {{"small", 100 * kMiB, 0}, {"busy", 0, 1}}, "small"},
      {"equal scores: the later", {{"x", 1000000, 0}, {"y", 0, 1}}, "y"},
      {"an idle usage never", {{"idle", 0, 0}}, ""},
      {"claimed by the other adapter", {{"mine", 5 * kGiB, 90}}, ""},
      {"not a number", {{"nan", 0, std::numeric_limits<float>::quiet_NaN()}}, ""},
  };
  for (const Case& c : cases) {
    GpuScene s;
    // An idle usage for the first adapter to claim. The case that adds a second "mine" shows that
    // a claim holds for the key, however high the second one scores.
    s.usage("mine", 0, 0, 0);
    for (const Usage& u : c.usages) s.usage(u.key, u.dedicated, 0, u.busy);
    s.adapter("Claimed", GpuVendor::nvidia, kGiB, false).luids = {"mine"};
    s.adapter("Lone", GpuVendor::intel, kGiB, true).luids = {"nothing"};
    match_adapter_luids(s.info.adapters, s.sample.adapters);
    EXPECT_EQ(s.info.adapters[0].luid, "mine") << c.what;
    EXPECT_EQ(s.info.adapters[1].luid, c.expected) << c.what;
  }
  // Two adapters without a match both stay empty.
  GpuScene s;
  // A busy usage is free, but with two candidates nothing tells whose it is, so no guess is made.
  s.usage("big", 2 * kGiB, 0, 50);
  s.adapter("A", GpuVendor::nvidia, kGiB, false);
  s.adapter("B", GpuVendor::nvidia, kGiB, false);
  match_adapter_luids(s.info.adapters, s.sample.adapters);
  EXPECT_EQ(s.info.adapters[0].luid, "");
  EXPECT_EQ(s.info.adapters[1].luid, "");
}

TEST(LiveGraphics, Lookups) {
  GpuScene s;
  s.usage("luid_a", 1, 0, 0);
  s.adapter("A", GpuVendor::nvidia, kGiB, false);  // luid empty
  s.adapter("B", GpuVendor::nvidia, kGiB, false, "luid_b");
  // Must not find A, whose own luid is empty too; otherwise a process without an adapter would be
  // put on A.
  EXPECT_EQ(adapter_by_luid(s.info.adapters, ""), nullptr);
  EXPECT_EQ(adapter_by_luid(s.info.adapters, "luid_b")->name, "B");
  EXPECT_EQ(find_adapter_usage(s.sample.adapters, "luid_x"), nullptr);
  EXPECT_EQ(find_adapter_usage(s.sample.adapters, "luid_a")->dedicated, 1u);
  logic::AppGroup g = app_with("game", "");
  g.cpu = 12;
  g.gpu = 34;
  AppStatsMap stats;
  // Without an entry for the app's key the current load stands in for the average.
  EXPECT_EQ(app_avg_gpu(stats, g), 34);
  EXPECT_EQ(app_avg_cpu(stats, g), 12);
  // Once there is an entry it wins, whether it is higher (50 over 34) or lower (7 over 12).
  stats["game"].gpu = 50;
  stats["game"].cpu = 7;
  EXPECT_EQ(app_avg_gpu(stats, g), 50);
  EXPECT_EQ(app_avg_cpu(stats, g), 7);
}

// An app needs enough load, graphics memory or focus to get a row. "listed" and "skipped" have the
// same 0.4 % and differ only in memory, 60 against 40 MiB, so memory decides between them.
TEST(LiveGraphics, AppRows) {
  GpuScene s;
  s.laptop();
  s.app("listed", "Listed", logic::AppKind::app, "C:\\a.exe",
        {GpuScene::proc(kCardLuid, 0.4f, 60 * kMiB)});
  s.app("skipped", "Skipped", logic::AppKind::app, "",
        {GpuScene::proc(kCardLuid, 0.4f, 40 * kMiB)});
  s.app("nosample", "No sample", logic::AppKind::app, "");
  // The three loads add up to 120 and the 3D engine to 60 + 50 = 110, so both need the cap at 100.
  // The process at 60 is the busiest and gives the row its adapter, the card.
  s.app("game", "Game", logic::AppKind::game, "C:\\Games\\g.exe",
        {GpuScene::proc(kCardLuid, 60, kGiB, {60, 0, 0, 0, 0}),
         GpuScene::proc(kChipLuid, 50, 0, {50, 0, 0, 2, 0}), GpuScene::proc("", 10)});
  s.app("chipuser", "On the chip", logic::AppKind::app, "C:\\blender.exe",
        {GpuScene::proc(kChipLuid, 0.5f)});
  s.stats["chipuser"].gpu = 3;
  // Taken after the last app is added, since adding one may move the groups and leave the pointer
  // dangling.
  const logic::AppGroup* focus = &s.groups[3];
  Json rows = gpu_app_rows(s.groups, {s.info, s.sample, s.stats, focus});
  EXPECT_EQ(keys(rows), (std::vector<std::string>{"game", "chipuser", "listed"}));

  const Json& game = rows[0];
  EXPECT_EQ(game["gpu"], 100.0);                                  // capped
  EXPECT_EQ(game["chip"], "NVIDIA GeForce RTX 4060 Laptop GPU");  // its busiest process's adapter
  EXPECT_EQ(game["chipIntegrated"], false);
  EXPECT_EQ(game["game"], true);
  EXPECT_EQ(game["avgGpu"], 100.0);  // no statistics: the current figure
  EXPECT_EQ(game["vram"], kGiB);
  EXPECT_EQ(game["engines"],
            Json::parse(R"({"compute":0.0,"copy":0.0,"d3":100.0,"decode":0.0,"encode":2.0})"));
  // Fixes the full set of keys, so a field added to the rows has to be added here as well.
  std::vector<std::string> row_keys;
  for (const auto& [k, v] : game.items()) row_keys.push_back(k);
  EXPECT_EQ(row_keys, (std::vector<std::string>{"avgGpu", "chip", "chipIntegrated", "cpu",
                                                "creator", "engines", "exe", "game", "gpu", "key",
                                                "kind", "name", "vram"}));
  EXPECT_EQ(rows[1]["avgGpu"], 3.0);
  EXPECT_EQ(rows[1]["chipIntegrated"], true);
  // Known by its program file, blender.exe; its key is in no table.
  EXPECT_EQ(rows[1]["creator"], true);
  EXPECT_EQ(rows[1]["game"], false);
  EXPECT_EQ(rows[2]["exe"], "C:\\a.exe");

  // Without samples an app is all zeros with no chip; it shows only when it
  // qualifies otherwise (here it does not).
  GpuScene none;
  none.app("a", "A", logic::AppKind::app, "");
  EXPECT_FALSE(next_gpu_app_row(none.groups[0], {none.info, none.sample, none.stats}).has_value());
  // The process runs on an adapter that is not listed. The app still gets its row for its load,
  // with null for the chip.
  none.app("b", "B", logic::AppKind::app, "", {GpuScene::proc("unknown", 1)});
  auto row = next_gpu_app_row(none.groups[1], {none.info, none.sample, none.stats});
  // Stops the test before an empty result is read.
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->value["chip"].is_null());
  EXPECT_TRUE(row->value["chipIntegrated"].is_null());
}

// Loads run from 1 to 5 %, with five apps at each, and app i holds i MiB. Twenty rows are thus the
// four upper loads in full.
TEST(LiveGraphics, AppRowsKeepTheTwentyBusiest) {
  GpuScene s;
  for (int i = 0; i < 25; ++i) {
    s.app("app" + std::to_string(i), "App", logic::AppKind::app, "",
          {GpuScene::proc(kCardLuid, static_cast<float>(i % 5 + 1),
                          static_cast<uint64_t>(i) * kMiB)});
  }
  Json rows = gpu_app_rows(s.groups, {s.info, s.sample, s.stats});
  ASSERT_EQ(rows.size(), 20u);
  // 5 % first; among equal loads, more graphics memory first.
  EXPECT_EQ(keys(rows)[0], "app24");
  EXPECT_EQ(keys(rows)[1], "app19");
  // The last place goes to the app with least memory at 2 %. "app20" holds 20 times as much but
  // runs at 1 %, so it is cut: load comes before memory.
  EXPECT_EQ(keys(rows)[19], "app1");
}

TEST(LiveGraphics, OthersList) {
  GpuScene s;
  logic::AppGroup& game = s.app("game", "Game", logic::AppKind::game, "");
  // Set before the next app is added, because that may move the groups and leave this reference
  // dangling.
  game.gpu = 90;
  const auto add = [&](const char* key, logic::AppKind kind, float gpu, uint64_t vram) {
    logic::AppGroup& g = s.app(key, key, kind, "");
    // An app made without processes has no load or memory of its own, so the figures are written
    // straight into the group.
    g.gpu = gpu;
    g.vram = vram;
    g.cpu = 2;
  };
  // At least 1 % load or 300 MiB is enough. "below" misses both by a little, "edge" has no load
  // but exactly 300 MiB, and "windows" is left out for its kind despite 50 %.
  add("busy", logic::AppKind::app, 1.0f, 0);
  add("memory", logic::AppKind::app, 0.5f, 400 * kMiB);
  add("below", logic::AppKind::app, 0.9f, 299 * kMiB);
  add("edge", logic::AppKind::app, 0, 300 * kMiB);
  add("windows", logic::AppKind::system, 50, kGiB);
  // The list is about what runs beside the focus app, so without one it is empty.
  EXPECT_TRUE(gpu_user_rows(s.groups, nullptr).empty());
  Json rows = gpu_user_rows(s.groups, &s.groups[0]);
  EXPECT_EQ(keys(rows), (std::vector<std::string>{"busy", "memory", "edge"}));
  EXPECT_EQ(
      rows[1],
      Json::parse(R"({"cpu":2.0,"gpu":0.5,"key":"memory","name":"memory","vram":419430400})"));
}

// A game is looked for first and needs 5 % processor, 10 % graphics or 500 MiB of memory. Only
// without one can an ordinary app be chosen, from 50 % graphics, and not if it is a browser,
// player, overlay or creative app.
TEST(FocusApp, Choice) {
  struct App {
    const char* key;
    logic::AppKind kind;
    const char* exe;
    float cpu;
    float gpu;
    uint64_t mem;
  };
  struct Case {
    const char* what;
    std::vector<App> apps;
    const char* focus;  // "" for none
  };
  // 524,288,000 bytes, so the 400,000,000 of the idle game stay below it.
  const uint64_t mb500 = 500 * kMiB;
  // Games are compared by processor plus graphics load: 20 + 30 equals 30 + 20, so the later wins,
  // while 20 + 31 beats it.
  const Case cases[] = {
      {"an idle game", {{"g", logic::AppKind::game, "", 4, 9, 400 * 1000 * 1000}}, ""},
      {"a game holding 500 MiB", {{"g", logic::AppKind::game, "", 4, 9, mb500}}, "g"},
      {"a game at 5 % processor", {{"g", logic::AppKind::game, "", 5, 0, 0}}, "g"},
      {"a game at 10 % graphics", {{"g", logic::AppKind::game, "", 0, 10, 0}}, "g"},
      {"equal games: the later",
       {{"a", logic::AppKind::game, "", 20, 30, 0}, {"b", logic::AppKind::game, "", 30, 20, 0}},
       "b"},
      {"the busier game",
       {{"a", logic::AppKind::game, "", 20, 31, 0}, {"b", logic::AppKind::game, "", 30, 20, 0}},
       "a"},
      {"a game before a busy app",
       {{"app", logic::AppKind::app, "C:\\x.exe", 0, 99, 0},
        {"g", logic::AppKind::game, "", 5, 0, 0}},
       "g"},
      {"a browser never", {{"chrome", logic::AppKind::app, "C:\\chrome.exe", 0, 80, 0}}, ""},
      {"a player never", {{"vlc", logic::AppKind::app, "C:\\vlc.exe", 0, 80, 0}}, ""},
      {"the shell never",
       {{"explorer", logic::AppKind::app, "C:\\Windows\\explorer.exe", 0, 80, 0}},
       ""},
      {"a creative app never", {{"b", logic::AppKind::app, "C:\\blender.exe", 0, 80, 0}}, ""},
      {"an app at 50 %", {{"app", logic::AppKind::app, "C:\\tool.exe", 0, 50, 0}}, "app"},
      {"an app at 49.9 %", {{"app", logic::AppKind::app, "C:\\tool.exe", 0, 49.9f, 0}}, ""},
      {"dev and local AI never",
       {{"d", logic::AppKind::dev, "C:\\d.exe", 0, 90, 0},
        {"a", logic::AppKind::ai, "C:\\a.exe", 0, 90, 0}},
       ""},
      {"the busiest app, later on a tie",
       {{"a", logic::AppKind::app, "C:\\a.exe", 0, 60, 0},
        {"b", logic::AppKind::app, "C:\\b.exe", 0, 70, 0},
        {"c", logic::AppKind::app, "C:\\c.exe", 0, 70, 0}},
       "c"},
  };
  for (const Case& c : cases) {
    std::vector<logic::AppGroup> groups;
    for (const App& a : c.apps) {
      logic::AppGroup g = app_with(a.key, a.exe);
      g.kind = a.kind;
      g.cpu = a.cpu;
      g.gpu = a.gpu;
      g.mem = a.mem;
      groups.push_back(g);
    }
    const logic::AppGroup* focus = find_focus_app(groups);
    // The pointer leads into this round's groups, so it is read before they go.
    EXPECT_EQ(focus ? focus->key : "", c.focus) << c.what;
  }
}

// The walk keeps its place between calls and ends with null. It is taken by value, so each list
// starts from the beginning.
std::vector<std::string> hog_keys(GpuHogWalk walk) {
  std::vector<std::string> out;
  while (const logic::AppGroup* g = next_gpu_hog(walk)) out.push_back(g->key);
  return out;
}

// What counts as competing depends on whether there is a focus app. The result keeps the order of
// the groups and is not sorted by load.
TEST(FocusApp, AppsCompetingByLoad) {
  GpuScene s;
  const auto add = [&](const char* key, logic::AppKind kind, const char* exe, float avg) {
    // "quiet" shows the difference: it runs at 99 now, but its average of 4.9 keeps it out.
    s.app(key, key, kind, exe).gpu = 99;  // the average decides, not the current load
    s.stats[key].gpu = avg;
  };
  add("game", logic::AppKind::game, "C:\\g.exe", 90);
  add("browser", logic::AppKind::app, "C:\\chrome.exe", 6);
  add("blender", logic::AppKind::app, "C:\\blender.exe", 90);
  add("ollama", logic::AppKind::ai, "C:\\ollama.exe", 90);
  add("miner", logic::AppKind::app, "C:\\miner.exe", 40);
  add("quiet", logic::AppKind::app, "C:\\quiet.exe", 4.9f);
  add("windows", logic::AppKind::system, "C:\\Windows\\dwm.exe", 90);
  add("trovik", logic::AppKind::app, "C:\\trovik.exe", 90);
  // One pid is enough to know the program's own group, even beside another pid.
  s.groups.back().pids.push_back(s.own_pid);
  // Without statistics the current load counts.
  s.app("nostats", "nostats", logic::AppKind::app, "C:\\n.exe").gpu = 45;

  // Taken only now, when no further app can move the groups.
  const logic::AppGroup* game = &s.groups[0];
  // With a game in focus 6 % is enough, and creative and AI apps count as competitors; the game
  // itself does not.
  EXPECT_EQ(hog_keys({s.groups, s.own_pid, game, s.stats}),
            (std::vector<std::string>{"browser", "blender", "ollama", "miner", "nostats"}));
  // Without a focus app the game is listed like the rest, while the creative and AI apps are left
  // out even at 90 % and the browser is gone too.
  EXPECT_EQ(hog_keys({s.groups, s.own_pid, nullptr, s.stats}),
            (std::vector<std::string>{"game", "miner", "nostats"}));
}

// From 100 MiB an app counts, and one byte less is too little. System apps are left out however
// much they hold.
TEST(FocusApp, AppsHoldingGraphicsMemory) {
  GpuScene s;
  s.app("game", "Game", logic::AppKind::game, "", {GpuScene::proc(kCardLuid, 50, 4 * kGiB)});
  s.app("small", "Small", logic::AppKind::app, "", {GpuScene::proc(kCardLuid, 1, 100 * kMiB - 1)});
  s.app("chip", "Chip", logic::AppKind::app, "", {GpuScene::proc(kChipLuid, 1, kGiB)});
  s.app("b", "B", logic::AppKind::app, "", {GpuScene::proc(kCardLuid, 1, 100 * kMiB)});
  s.app("c", "C", logic::AppKind::app, "", {GpuScene::proc(kCardLuid, 1, 300 * kMiB)});
  s.app("d", "D", logic::AppKind::app, "", {GpuScene::proc(kCardLuid, 1, 100 * kMiB)});
  s.app("dwm", "DWM", logic::AppKind::system, "", {GpuScene::proc(kCardLuid, 1, kGiB)});
  auto names = [](const std::vector<VramHog>& hogs) {
    std::vector<std::string> out;
    // Whole MiB, so the 4 GiB of the game read as 4096.
    for (const VramHog& h : hogs) out.push_back(h.app->key + "=" + std::to_string(h.bytes / kMiB));
    return out;
  };
  // Memory on both adapters counts here, so "chip" is listed. Most memory comes first, and "b" and
  // "d" with equal amounts keep the order of the groups.
  EXPECT_EQ(names(find_gpu_hogs(s.groups, "", s.sample, std::nullopt)),
            (std::vector<std::string>{"game=4096", "chip=1024", "c=300", "b=100", "d=100"}));
  // Now only memory on the card counts, which drops "chip", and the game is left out by its key.
  EXPECT_EQ(names(find_gpu_hogs(s.groups, kCardLuid, s.sample, std::string_view("game"))),
            (std::vector<std::string>{"c=300", "b=100", "d=100"}));
}

}  // namespace
}  // namespace trovik::gpu
