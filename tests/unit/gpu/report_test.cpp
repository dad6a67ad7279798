// The game tip, nvidia-smi's rows and versions, and the report's answer.
#include <gtest/gtest.h>

#include <memory>

#include "common/test_support.h"
#include "gpu/game_tip.h"
#include "gpu/nvidia.h"
#include "gpu/report.h"
#include "gpu_scene.h"

namespace trovik::gpu {
namespace {

using test::kCardLuid;
using test::kChipLuid;
using test::kGiB;
using test::kMiB;

// Checks how monitor snapshots, nvidia-smi text and hardware facts become the game tip and the
// JSON report. The helpers build a MonitorState with one game group and a run of equal snapshots,
// and a test then changes just the part it is about. build_game_tip reads that state, and
// game_tip_to_value and graphics_report_answer give the JSON forms. The nvidia-smi output, its
// rows and the loaded models are written out by hand, so the expected figures can be worked out
// from the test itself.
logic::AppGroup game_group(const std::string& key = "doom", const std::string& name = "DOOM") {
  logic::AppGroup g;
  g.key = key;
  g.name = name;
  g.kind = logic::AppKind::game;
  g.cpu = 30;
  g.gpu = 50;
  return g;
}

// A monitor with a game running and `n` snapshots of these loads, whose
// graphics counters were read.
logic::MonitorState playing(size_t n, float gpu, float cpu, float core) {
  logic::MonitorState m;
  m.groups.push_back(game_group());
  // An adapter entry is what marks the graphics counters as read: the test without graphics
  // figures clears this list and then expects the limit "unknown".
  m.graphics.adapters.push_back({.key = kCardLuid, .busy = gpu});
  // Equal snapshots make the average equal the input whatever the window length, so tests on
  // verdicts don't depend on the interval.
  for (size_t i = 0; i < n; ++i) {
    logic::LoadSnapshot s;
    s.gpu = gpu;
    s.cpu = cpu;
    s.core = core;
    m.snapshots.push_back(s);
  }
  return m;
}

TEST(GameTip, Verdicts) {
  struct Case {
    float gpu, cpu, core;
    const char* limit;
    const char* detail;
    size_t tips;
  };
  // The loads sit on both sides of the limits. Graphics at 88 counts as full and 85 doesn't; 79
  // lets the processor be named and 80 doesn't, even with processor and core at 99. The graphics
  // card is weighed first, since 95/99/99 still gives "gpu". Either one core at 92 or the whole
  // processor at 85 is enough for "cpu".
  const Case cases[] = {
      {95, 99, 99, "gpu",
       "The graphics card is at 95% while the processor has room to spare (99%). That's normal for "
       "a "
       "demanding game: the card is doing all it can.",
       3},
      {88, 20, 30, "gpu", nullptr, 3},
      {85, 40, 99, "neither", nullptr, 1},
      {79, 40, 92, "cpu",
       "One processor core is at 92% while the graphics card waits at 79%. Games often lean on a "
       "single core.",
       3},
      {79, 85, 60, "cpu", "The processor is at 85% while the graphics card waits at 79%.", 3},
      {80, 99, 99, "neither", nullptr, 1},
      {40, 30, 60, "neither",
       "Graphics card 40%, processor 30% (busiest core 60%). The game is probably capped by V-Sync "
       "or a frame-rate limit, which keeps it smooth, cool and quiet.",
       1},
  };
  for (const Case& c : cases) {
    auto tip = build_game_tip(playing(20, c.gpu, c.cpu, c.core), 3000);
    ASSERT_TRUE(tip) << c.gpu;
    EXPECT_EQ(tip->limit, c.limit) << c.gpu << " " << c.cpu << " " << c.core;
    // A null detail means that this case checks only the verdict and the number of tips.
    if (c.detail) {
      EXPECT_EQ(tip->detail, c.detail);
    }
    EXPECT_EQ(tip->tips.size(), c.tips);
    EXPECT_EQ(tip->game, "DOOM");
    EXPECT_EQ(tip->game_key, "doom");
  }
  // Five snapshots are fewer than the ten that a 3000 ms interval asks for, so these averages run
  // over all five.
  auto gpu = build_game_tip(playing(5, 95, 10, 20), 3000);
  EXPECT_EQ(gpu->title, "DOOM is limited by your graphics card");
  EXPECT_EQ(gpu->tips[0],
            "Turn on upscaling (DLSS, FSR or XeSS) or lower the resolution for the biggest gain.");
  auto cpu = build_game_tip(playing(5, 50, 90, 20), 3000);
  EXPECT_EQ(cpu->title, "DOOM is limited by your processor");
  EXPECT_EQ(cpu->tips[1],
            "Close browsers and other background apps, or turn on Game boost so they step aside.");
  auto neither = build_game_tip(playing(5, 50, 20, 20), 3000);
  EXPECT_EQ(neither->title, "DOOM isn't maxing out your PC");
  EXPECT_EQ(neither->tips, std::vector<std::string>{
                               "If it feels choppy anyway, check the game's frame-rate cap and "
                               "that your screen runs at its full refresh rate."});
}

// No graphics figure (Linux, or Windows without the graphics counters): the
// snapshots' graphics loads are zeros, and no verdict may rest on them.
TEST(GameTip, WithoutGraphicsFiguresNothingIsWeighedAgainstTheGraphicsCard) {
  struct Case {
    float cpu, core;
    uint64_t total, used;
    const char* detail;
    size_t tips;
  };
  // Memory is 4 of 16 GiB, so 25%, in the first case. In the second the total is 0, so the memory
  // clause is left out instead of dividing by zero. The last case has no load worth a tip and
  // expects an empty list, while the verdict stays "unknown".
  const Case cases[] = {
      {100, 100, 16 * kGiB, 4 * kGiB,
       "This PC doesn't report how busy its graphics card is, so there's no telling whether the "
       "processor or the graphics card holds the game back. The processor is at 100% (busiest "
       "core 100%), memory at 25%.",
       1},
      {20, 95, 0, 0,
       "This PC doesn't report how busy its graphics card is, so there's no telling whether the "
       "processor or the graphics card holds the game back. The processor is at 20% (busiest core "
       "95%).",
       1},
      {10, 30, 8 * kGiB, 6 * kGiB, nullptr, 0},
  };
  for (const Case& c : cases) {
    logic::MonitorState m = playing(10, 0, c.cpu, c.core);
    // The snapshots still hold graphics loads of 0, so only the empty adapter list tells "not
    // measured" from "idle".
    m.graphics.adapters.clear();
    m.system.memory.total = c.total;
    // Only the newest snapshot gets a memory figure, and the 25% expected above is that figure
    // alone: memory is not averaged over the window as the loads are.
    m.snapshots.back().mem_used = c.used;
    auto tip = build_game_tip(m, 3000);
    ASSERT_TRUE(tip);
    EXPECT_EQ(tip->limit, "unknown") << c.cpu;
    EXPECT_EQ(tip->title, "Trovik can't tell what limits DOOM here");
    if (c.detail) {
      EXPECT_EQ(tip->detail, c.detail);
    }
    EXPECT_EQ(tip->tips.size(), c.tips) << c.cpu;
    // The tips may not mention graphics either, since nothing is known about that load.
    for (const std::string& t : tip->tips) EXPECT_EQ(t.find("graphics"), std::string::npos) << t;
    EXPECT_EQ(tip->cpu, c.cpu);
    EXPECT_EQ(tip->core, c.core);
    Json v = game_tip_to_value(tip);
    // Null, not 0, so that a reader of the JSON can't mistake a missing figure for an idle card.
    EXPECT_TRUE(v["gpu"].is_null());
    EXPECT_EQ(v["limit"], "unknown");
  }
}

TEST(GameTip, WindowFollowsTheInterval) {
  // The newest `window` snapshots run at 90 % graphics, the older ones at 0 %.
  struct Case {
    uint64_t interval_ms;
    size_t window;
  };
  // The window spans about 30 seconds: 30000 / 2000 = 15 snapshots, and 30000 / 4000 = 7.5 is
  // rounded to 8. It never drops below 3 here, which is why 30000 ms gives 3 and not 1.
  const Case cases[] = {{2000, 15}, {3000, 10}, {4000, 8}, {5000, 6}, {10000, 3}, {30000, 3}};
  for (const Case& c : cases) {
    logic::MonitorState m = playing(40, 0, 10, 10);
    // The newest snapshot is at the back, so the window is counted from the end of the vector.
    for (size_t i = 0; i < c.window; ++i) m.snapshots[m.snapshots.size() - 1 - i].gpu = 90;
    auto tip = build_game_tip(m, c.interval_ms);
    ASSERT_TRUE(tip);
    EXPECT_EQ(tip->gpu, 90) << c.interval_ms;
    // One more snapshot in the window would lower the average.
    m.snapshots[m.snapshots.size() - 1 - c.window].gpu = 90;
    // With the newest at 0, the average has to fall. At 2000 ms the window now holds one 0 and
    // fourteen 90s, so 1260 / 15 = 84, which shows that the newest snapshot is counted.
    m.snapshots[m.snapshots.size() - 1].gpu = 0;
    EXPECT_LT(build_game_tip(m, c.interval_ms)->gpu, 90) << c.interval_ms;
  }
  // Fewer snapshots than the window: all of them.
  auto short_ring = build_game_tip(playing(4, 60, 20, 30), 3000);
  EXPECT_EQ(short_ring->gpu, 60);
  EXPECT_EQ(short_ring->cpu, 20);
  EXPECT_EQ(short_ring->core, 30);
}

TEST(GameTip, NoneWithoutAGameOrBeforeThreeSnapshots) {
  // Three snapshots are the least a tip is built from, the same number as the smallest window
  // above.
  EXPECT_FALSE(build_game_tip(playing(2, 90, 10, 10), 3000));
  EXPECT_TRUE(build_game_tip(playing(3, 90, 10, 10), 3000));
  logic::MonitorState idle = playing(10, 90, 10, 10);
  // The group keeps its kind, and the snapshots stay at 90% graphics. The game's own load of 1% is
  // what makes it count as not being played.
  idle.groups[0].cpu = 1;
  idle.groups[0].gpu = 1;
  EXPECT_FALSE(build_game_tip(idle, 3000));
  EXPECT_TRUE(game_tip_to_value(std::nullopt).is_null());
}

TEST(GameTip, JsonForm) {
  auto tip = build_game_tip(playing(5, 50, 20, 20), 3000);
  // JSON has no NaN, so a figure that isn't finite must come out as null.
  tip->core = std::numeric_limits<float>::quiet_NaN();
  Json v = game_tip_to_value(tip);
  std::vector<std::string> keys;
  for (const auto& [k, x] : v.items()) keys.push_back(k);
  // The list is in alphabetical order, the order in which the object yields its keys. It fixes the
  // exact set, so adding or renaming a key means changing this test too.
  EXPECT_EQ(keys, (std::vector<std::string>{"core", "cpu", "detail", "game", "game_key", "gpu",
                                            "limit", "tips", "title"}));
  EXPECT_TRUE(v["core"].is_null());
  EXPECT_EQ(v["gpu"], 50.0);
  EXPECT_EQ(v["limit"], "neither");
  EXPECT_EQ(v["tips"].size(), 1u);
}

TEST(NvidiaSmi, Rows) {
  // Columns are read by position: name, temp, power, powerLimit, clock, clockMax, pcieGen,
  // pcieGenMax, pcieWidth, pcieWidthMax, fan. The lines cover a full row, a blank one, one too
  // short, one too long and one with unusual number forms.
  const std::string out =
      "NVIDIA GeForce RTX 4060, 45, [N/A], 115.00, 210, 3105, 1, 4, 8, 8, [N/A]\r\n"
      "   \r\n"
      "Short card, 50\n"
      "Long card, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12\n"
      "Odd card, inf, nan, +5, 1e2, 0x10, -3, [Not Supported], 7., .5, \n";
  auto rows = parse_nvidia_smi_rows(out);
  // Five lines give four rows: the one with only blanks and a carriage return is skipped.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(
      dump_compact(rows[0]),
      R"({"clock":210.0,"clockMax":3105.0,"fan":null,"name":"NVIDIA GeForce RTX 4060","pcieGen":1.0,"pcieGenMax":4.0,"pcieWidth":8.0,"pcieWidthMax":8.0,"power":null,"powerLimit":115.0,"temp":45.0})");
  EXPECT_EQ(rows[1]["name"], "Short card");
  EXPECT_EQ(rows[1]["temp"], 50.0);
  // Columns that a short row lacks are present as null, so the keys are the same for every card.
  EXPECT_TRUE(rows[1]["fan"].is_null());
  EXPECT_EQ(rows[2]["fan"], 10.0);  // the twelfth column is not read
  const Json& odd = rows[3];
  // These held inf, nan, 0x10, [Not Supported] and an empty field. Only finite decimal numbers are
  // taken.
  for (const char* key : {"temp", "power", "clockMax", "pcieGenMax", "fan"}) {
    EXPECT_TRUE(odd[key].is_null()) << key;
  }
  // A plus sign, an exponent, a trailing dot and a leading dot are all accepted, and -3 below
  // passes because no range is checked.
  EXPECT_EQ(odd["powerLimit"], 5.0);
  EXPECT_EQ(odd["clock"], 100.0);
  EXPECT_EQ(odd["pcieGen"], -3.0);
  EXPECT_EQ(odd["pcieWidth"], 7.0);
  EXPECT_EQ(odd["pcieWidthMax"], 0.5);
  EXPECT_TRUE(parse_nvidia_smi_rows("").empty());
  EXPECT_TRUE(parse_nvidia_smi_rows("\n \n\t\n").empty());
  // The query must name its columns in the order the row parser expects, because the output has no
  // header line to match them by. A column put in the middle would shift every value after it.
  EXPECT_EQ(
      nvidia_card_query_args(),
      (std::vector<std::string>{
          "--query-gpu=name,temperature.gpu,power.draw,power.limit,clocks.gr,clocks.max.gr,"
          "pcie.link.gen.current,pcie.link.gen.max,pcie.link.width.current,pcie.link.width.max,"
          "fan.speed",
          "--format=csv,noheader,nounits"}));
}

TEST(NvidiaSmi, RowsGoToTheirAdapters) {
  auto adapter = [](const std::string& name, GpuVendor vendor) {
    GpuAdapter a;
    a.name = name;
    a.vendor = vendor;
    return a;
  };
  std::vector<Json> rows = {Json{{"name", "NVIDIA A"}, {"temp", 1}},
                            Json{{"name", "NVIDIA A"}, {"temp", 2}}};
  std::vector<GpuAdapter> twins = {adapter("NVIDIA A", GpuVendor::nvidia),
                                   adapter("NVIDIA A", GpuVendor::nvidia)};
  // Names are compared first, and the first equal row wins. The result is a pointer into the
  // caller's vector, so `rows` has to outlive it.
  EXPECT_EQ(nvidia_row_for(twins[0], twins, rows), &rows[0]);
  EXPECT_EQ(nvidia_row_for(twins[1], twins, rows), &rows[0]);  // both get the first

  std::vector<Json> one = {Json{{"name", "GeForce as nvidia-smi says"}}};
  std::vector<GpuAdapter> single = {adapter("NVIDIA GeForce", GpuVendor::nvidia),
                                    adapter("Intel", GpuVendor::intel)};
  // The names differ, but one NVIDIA adapter and one row can only belong together, so they are
  // paired anyway.
  EXPECT_EQ(nvidia_row_for(single[0], single, one), &one[0]);
  // The pairing is for NVIDIA adapters only; the Intel chip gets no row even though one exists.
  EXPECT_EQ(nvidia_row_for(single[1], single, one), nullptr);
  EXPECT_EQ(nvidia_row_for(single[0], single, {}), nullptr);
  std::vector<GpuAdapter> two = {adapter("X", GpuVendor::nvidia), adapter("Y", GpuVendor::nvidia)};
  // With two NVIDIA adapters and no equal name, the row could belong to either, so neither gets
  // it.
  EXPECT_EQ(nvidia_row_for(two[0], two, one), nullptr);
}

TEST(NvidiaSmi, DriverVersion) {
  // The version is the last five digits of the third and fourth parts joined, with a dot before
  // the last two: 15 and 6094 give 156094, then 56094, then 560.94. Characters that aren't digits
  // are passed over, so 1x2 and 3y45z give 12345. There must be exactly four parts and at least
  // five digits: 14 and 9 leave only three.
  const std::pair<const char*, const char*> cases[] = {
      {"32.0.15.6094", "560.94"},  {"31.0.101.5333", "153.33"},  {"30.0.14.9", nullptr},
      {"10.18.13", nullptr},       {"1.2.3.4.5", nullptr},       {"27.21.14.5671", "456.71"},
      {"a.b.1x2.3y45z", "123.45"}, {"a.b.1x2.3y456z", "234.56"}, {"", nullptr},
  };
  for (auto [in, out] : cases) {
    auto got = nvidia_driver_version(in);
    EXPECT_EQ(got.value_or("none"), out ? out : "none") << in;
  }
}

TEST(GraphicsReport, AnswerOverAMonitor) {
  logic::MonitorState m;
  m.groups.push_back(game_group());
  m.groups[0].pids = {10};
  m.groups[0].exe = "C:\\Games\\doom.exe";
  logic::AppGroup chrome;
  chrome.key = "chrome";
  chrome.name = "Google Chrome";
  chrome.kind = logic::AppKind::app;
  chrome.gpu = 5;
  chrome.vram = 400 * kMiB;
  chrome.pids = {11};
  m.groups.push_back(chrome);
  for (int i = 0; i < 5; ++i) {
    logic::LoadSnapshot s;
    s.gpu = 95;
    s.cpu = 30;
    s.core = 50;
    m.snapshots.push_back(s);
  }
  logic::AdapterUsage card;
  card.key = kCardLuid;
  card.dedicated = 3 * kGiB;
  card.busy = 95;
  m.graphics.adapters.push_back(card);
  // The entries are keyed by the process ids given to the two groups above, 10 for the game and 11
  // for the browser.
  m.graphics.procs[10] = logic::ProcessGpu{kCardLuid, 2 * kGiB, 10, 90, {90, 0, 0, 0, 0}};
  m.graphics.procs[11] = logic::ProcessGpu{kCardLuid, 400 * kMiB, 11, 5, {}};
  // This history comes back unchanged as the adapter's "series", oldest value first.
  m.adapter_history[kCardLuid] = {10, 20, 95};

  GraphicsReportInputs in;
  in.info = parse_graphics_info(nullptr, test::json_fixture("gpu/laptop.json"));
  // The name equals that of the fixture's NVIDIA adapter, which is how the temperature of 60
  // reaches that adapter.
  in.nvidia_rows = {Json{{"name", "NVIDIA GeForce RTX 4060 Laptop GPU"}, {"temp", 60.0}}};
  // Of 5 GiB only 4 GiB are in graphics memory; the 1 GiB left outside is what brings up the
  // "model_offload" check looked for below.
  in.models = {{"llama3:8b", 5 * kGiB, 4 * kGiB}};
  in.now = 1720000000;
  in.interval_ms = 2000;
  Json a = graphics_report_answer(in, m);

  std::vector<std::string> keys;
  for (const auto& [k, v] : a.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"adapters", "ai", "apps", "checks", "counters",
                                            "displays", "fit", "fitCard", "interval", "models",
                                            "others", "setup", "twoChips", "verdict"}));
  EXPECT_EQ(a["counters"], true);
  EXPECT_EQ(a["twoChips"], true);
  // The input is in milliseconds and the answer in seconds.
  EXPECT_EQ(a["interval"], 2.0);
  ASSERT_EQ(a["adapters"].size(), 2u);
  const Json& intel = a["adapters"][0];
  EXPECT_EQ(intel["live"],
            false);  // its LUID has no counters and the lone-adapter rule found none free
  // An adapter without counters still has all its keys, with 0 and an empty series in place of
  // live data.
  EXPECT_EQ(intel["busy"], 0);
  EXPECT_EQ(intel["series"], Json::array());
  EXPECT_EQ(intel["main"], false);
  EXPECT_TRUE(intel["driverNvidia"].is_null());
  EXPECT_TRUE(intel["nvidia"].is_null());
  EXPECT_EQ(intel["vendor"], "intel");
  const Json& nvidia = a["adapters"][1];
  EXPECT_EQ(nvidia["vendor"], "nvidia");
  EXPECT_EQ(nvidia["live"], true);
  EXPECT_EQ(nvidia["main"], true);
  EXPECT_EQ(nvidia["busy"], 95.0);
  EXPECT_EQ(nvidia["dedicated"], 3 * kGiB);
  EXPECT_EQ(nvidia["series"], Json::parse("[10.0,20.0,95.0]"));
  // Derived from the fixture's Windows driver version by the rule tested above; the Intel adapter
  // has null here.
  EXPECT_EQ(nvidia["driverNvidia"], "560.94");
  EXPECT_EQ(nvidia["driverUrl"], "https://www.nvidia.com/en-us/drivers/");
  EXPECT_EQ(nvidia["nvidia"]["temp"], 60.0);
  std::vector<std::string> adapter_keys;
  for (const auto& [k, v] : nvidia.items()) adapter_keys.push_back(k);
  EXPECT_EQ(adapter_keys,
            (std::vector<std::string>{"busy", "dedicated", "driver", "driverNvidia", "driverTs",
                                      "driverUrl", "engines", "integrated", "live", "main", "name",
                                      "nvidia", "series", "shared", "vendor", "vram"}));
  EXPECT_EQ(
      a["ai"],
      Json::parse(R"({"cuda":"12.6","docker":true,"wsl":true,"wsl_cuda":false,"wsl_gpu":true})"));
  EXPECT_EQ(
      a["setup"],
      Json::parse(
          R"({"game_mode":false,"hags":false,"has_battery":true,"on_battery":true,"power_plan":"Balanced","power_saver":false})"));
  EXPECT_EQ(
      a["displays"][0],
      Json::parse(
          R"({"adapter":"NVIDIA GeForce RTX 4060 Laptop GPU","height":1440,"hz":60,"max_hz":165,"name":"Generic PnP Monitor","primary":true,"width":2560})"));
  EXPECT_EQ(a["fitCard"], "NVIDIA GeForce RTX 4060 Laptop GPU");
  EXPECT_EQ(a["fit"]["vram"], 8 * kGiB);
  EXPECT_EQ(a["models"],
            Json::parse(R"([{"name":"llama3:8b","size":5368709120,"vram":4294967296}])"));
  EXPECT_EQ(a["verdict"]["limit"], "gpu");
  EXPECT_EQ(a["verdict"]["game"], "DOOM");
  // The game itself is left out of "others" but listed in "apps" below. The browser's 400 MiB are
  // 419430400 bytes.
  EXPECT_EQ(
      a["others"],
      Json::parse(
          R"([{"cpu":0.0,"gpu":5.0,"key":"chrome","name":"Google Chrome","vram":419430400}])"));
  ASSERT_EQ(a["apps"].size(), 2u);
  EXPECT_EQ(a["apps"][0]["key"], "doom");
  EXPECT_EQ(a["apps"][0]["game"], true);
  bool has_model_check = false;
  // Goes through the whole list because the test doesn't fix where the check stands or which
  // others are there.
  for (const Json& c : a["checks"]) has_model_check |= c["id"] == "model_offload";
  EXPECT_TRUE(has_model_check);

  // Without adapters or counters: empty values, never a failure.
  GraphicsReportInputs empty;
  logic::MonitorState quiet;
  Json b = graphics_report_answer(empty, quiet);
  // Lists stay empty arrays, while single results such as "fit" and "verdict" become null.
  EXPECT_EQ(b["adapters"], Json::array());
  EXPECT_TRUE(b["fit"].is_null());
  EXPECT_TRUE(b["fitCard"].is_null());
  EXPECT_TRUE(b["verdict"].is_null());
  EXPECT_EQ(b["counters"], false);
  EXPECT_EQ(b["twoChips"], false);
  EXPECT_EQ(b["others"], Json::array());
  EXPECT_EQ(b["models"], Json::array());
}

}  // namespace
}  // namespace trovik::gpu
