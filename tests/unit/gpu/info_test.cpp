/*
 * Checks how JSON facts about a PC's graphics become a GraphicsInfo, and what is then derived from
 * it: vendor, built-in or discrete, the main adapter, recent driver crashes and clean names. The
 * parser takes two inputs: general system facts, which can only supply adapters, and the graphics
 * answer, which supplies the rest. Larger inputs come from fixture files, small ones from
 * adapter_json. Many cases sit in pairs on both sides of a limit, so a changed comparison or
 * constant fails here.
 */
#include "gpu/info.h"

#include <gtest/gtest.h>

#include "base/numbers.h"
#include "common/test_support.h"

namespace trovik::gpu {
namespace {

// The null stands for the system facts, so what the test sees comes from the fixture alone and not
// from the fallback.
GraphicsInfo from_fixture(const std::string& name) {
  return parse_graphics_info(nullptr, test::json_fixture("gpu/" + name));
}

// Gives only the three fields that decide vendor and built-in or not; driver, dates and ids are
// left out.
Json adapter_json(const std::string& name, const std::string& vendor_id, uint64_t vram) {
  return Json{{"name", name}, {"vendorId", vendor_id}, {"vram", vram}};
}

TEST(GraphicsInfo, ReadsTheScriptsAnswer) {
  GraphicsInfo info = from_fixture("laptop.json");
  ASSERT_EQ(info.adapters.size(), 2u);  // the basic render driver is left out
  const GpuAdapter& intel = info.adapters[0];
  EXPECT_EQ(intel.name, "Intel(R) UHD Graphics");
  EXPECT_EQ(intel.vendor, GpuVendor::intel);
  EXPECT_TRUE(intel.integrated);
  // Parsing fills only the list of ids. The single luid waits for match_adapter_luids, which needs
  // the live counters.
  EXPECT_EQ(intel.luids, std::vector<std::string>{"0x00000000_0x0000d1a3"});
  EXPECT_EQ(intel.luid, "");
  EXPECT_EQ(intel.vram, 128 * kMiB);
  EXPECT_EQ(intel.driver, "31.0.101.5333");
  EXPECT_EQ(intel.driver_ts, 1704067200u);
  // Both times are in seconds and 31 days apart, so a mix-up of the two fields would show.
  EXPECT_EQ(intel.install_ts, 1706745600u);
  const GpuAdapter& nvidia = info.adapters[1];
  EXPECT_EQ(nvidia.vendor, GpuVendor::nvidia);  // by the upper-case vendor id
  EXPECT_FALSE(nvidia.integrated);
  EXPECT_EQ(nvidia.luids, std::vector<std::string>{"0x00000000_0x0000e2f1"});  // "" dropped
  EXPECT_EQ(nvidia.vram, 8 * kGiB);

  ASSERT_EQ(info.displays.size(), 2u);
  const DisplayInfo& d = info.displays[0];
  EXPECT_EQ(d.name, "Generic PnP Monitor");
  EXPECT_EQ(d.adapter, "NVIDIA GeForce RTX 4060 Laptop GPU");
  // Four figures in one comparison, so a failure prints them side by side and shows swapped
  // fields.
  EXPECT_EQ(std::vector<uint32_t>({d.width, d.height, d.hz, d.max_hz}),
            std::vector<uint32_t>({2560, 1440, 60, 165}));
  EXPECT_TRUE(d.primary);
  EXPECT_FALSE(info.displays[1].primary);

  EXPECT_EQ(info.crashes, (std::vector<uint64_t>{1719000000, 1719500000}));
  const GraphicsSetup& s = info.setup;
  // Here the setting is known to be off. That differs from no value, which is what bad input
  // gives.
  EXPECT_EQ(s.hags, std::optional<bool>(false));
  EXPECT_FALSE(s.game_mode);
  EXPECT_EQ(s.power_plan, "Balanced");
  EXPECT_FALSE(s.power_saver);
  EXPECT_TRUE(s.has_battery);
  EXPECT_TRUE(s.on_battery);
  EXPECT_TRUE(s.wsl);
  EXPECT_TRUE(s.wsl_gpu);
  EXPECT_FALSE(s.wsl_cuda);
  EXPECT_TRUE(s.docker);
  // Read apart from wsl_cuda: the version is there although that flag is false.
  EXPECT_EQ(s.cuda, "12.6");
  ASSERT_EQ(info.prefs.size(), 2u);
  EXPECT_EQ(info.prefs[0].exe,
            "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Hades\\x64\\Hades.exe");
  EXPECT_EQ(info.prefs[0].pref, 1u);
  EXPECT_EQ(info.prefs[1].pref, 2u);
}

// The vendor id decides first and the name only when the id gives no vendor. What counts as built
// in depends on the vendor: an AMD name needs "graphics" and no sign of a discrete series, an
// Intel Arc goes by its memory, and an unknown vendor goes by memory too.
TEST(GraphicsInfo, VendorAndBuiltInChip) {
  struct Case {
    const char* name;
    const char* vendor_id;
    uint64_t vram;
    GpuVendor vendor;
    bool integrated;
  };
  // The limits are exact to the byte: an Arc with 2 GiB is discrete and with one byte less built
  // in, while an unknown vendor splits the same way at 1 GiB. A UHD chip stays built in even at 2
  // GiB, and the 780M stays discrete at 512 MiB, so little memory alone is not enough for AMD.
  const Case cases[] = {
      {"AMD Radeon(TM) Graphics", "1002", 512 * kMiB, GpuVendor::amd, true},
      {"AMD Radeon RX 6800 Graphics", "1002", 16 * kGiB, GpuVendor::amd, false},
      {"AMD Radeon Pro W6600 Graphics", "1002", 8 * kGiB, GpuVendor::amd, false},
      {"AMD FirePro W5100 Graphics", "1002", 4 * kGiB, GpuVendor::amd, false},
      {"AMD Radeon(TM) 780M", "1002", 512 * kMiB, GpuVendor::amd, false},  // no "graphics"
      {"Radeon Vega 8 Graphics", "", 0, GpuVendor::amd, true},
      {"Some chip", "1022", 0, GpuVendor::amd, false},
      {"Intel(R) Arc(TM) A770 Graphics", "8086", 16 * kGiB, GpuVendor::intel, false},
      {"Intel(R) Arc(TM) A770 Graphics", "8086", 128 * kMiB, GpuVendor::intel, true},
      {"Intel(R) Arc(TM) Graphics", "8086", 2 * kGiB, GpuVendor::intel, false},
      {"Intel(R) Arc(TM) Graphics", "8086", 2 * kGiB - 1, GpuVendor::intel, true},
      {"Intel(R) UHD Graphics", "8086", 2 * kGiB, GpuVendor::intel, true},
      {"Graphics chip", "10DE", 0, GpuVendor::nvidia, false},
      {"Graphics chip", " 10de ", 0, GpuVendor::nvidia, false},  // trimmed
      {"Graphics chip", "0de", 0, GpuVendor::other, true},       // three characters
      {"NVIDIA Quadro P1000", "", 0, GpuVendor::nvidia, false},
      {"GeForce GTX 1060", "", 0, GpuVendor::nvidia, false},
      {"Matrox G200eR2", "102B", kGiB, GpuVendor::other, false},
      {"Matrox G200eR2", "102B", kGiB - 1, GpuVendor::other, true},
      {"Radeon Intel hybrid", "10de", 0, GpuVendor::nvidia, false},  // the vendor id comes first
  };
  for (const Case& c : cases) {
    auto adapters = parse_gpu_adapters(Json::array({adapter_json(c.name, c.vendor_id, c.vram)}));
    // Stops the test before the index below could read from an empty list.
    ASSERT_EQ(adapters.size(), 1u) << c.name;
    EXPECT_EQ(adapters[0].vendor, c.vendor) << c.name << " " << c.vendor_id;
    EXPECT_EQ(adapters[0].integrated, c.integrated) << c.name << " " << c.vram;
  }
}

TEST(GraphicsInfo, VirtualAdaptersAreNeverListed) {
  for (const char* name : {"Microsoft Basic Render Driver", "Microsoft Basic Display Adapter",
                           "Microsoft Remote Display Adapter", "Parsec Virtual Display Adapter",
                           "Mirage Driver", "IddSampleDriver Device", "spacedesk Graphics Adapter",
                           "Citrix Indirect Display Adapter", "Virtual Display"}) {
    EXPECT_TRUE(is_virtual_adapter(name)) << name;
    // A known vendor id and 1 GiB of memory do not help: the name alone keeps the adapter out.
    EXPECT_TRUE(parse_gpu_adapters(Json::array({adapter_json(name, "10de", kGiB)})).empty());
  }
  EXPECT_FALSE(is_virtual_adapter("NVIDIA GeForce RTX 3080"));
}

TEST(GraphicsInfo, AdaptersFallBackToTheSystemFacts) {
  const Json facts = test::json_fixture("diag/system_facts.json");
  // An empty list, no list and no object at all use the facts' cards.
  for (const char* cached : {R"({"adapters":[]})", "{}", "null", R"({"adapters":{}})", "[1]"}) {
    // The facts hold one card, so a count of 1 shows that the fallback was used.
    GraphicsInfo info = parse_graphics_info(facts, Json::parse(cached));
    ASSERT_EQ(info.adapters.size(), 1u) << cached;
    const GpuAdapter& a = info.adapters[0];
    EXPECT_EQ(a.name, "Test GPU");
    EXPECT_EQ(a.vendor, GpuVendor::other);
    EXPECT_FALSE(a.integrated);
    EXPECT_EQ(a.driver, "31.0.1");
    EXPECT_TRUE(a.luids.empty());
    EXPECT_EQ(a.driver_ts, 0u);
  }
  // A list of only virtual adapters gives none, and the facts are not used.
  Json only_virtual = Json::parse(R"({"adapters":[{"name":"Microsoft Basic Render Driver"}]})");
  // The fallback looks at the list before the filter. Otherwise a PC with only a basic render
  // driver would show a card from the facts.
  EXPECT_TRUE(parse_graphics_info(facts, only_virtual).adapters.empty());
  // Facts whose "gpus" is not a list give none.
  EXPECT_TRUE(
      parse_graphics_info(Json::parse(R"({"gpus":{"name":"x"}})"), nullptr).adapters.empty());
}

// Texts, negative numbers and floats read as 0, even a float with a whole value. 64-bit fields
// keep the full number, while 32-bit fields are cut after the check, so a large number is not
// refused but loses its high bits.
TEST(GraphicsInfo, NumbersCountOnlyAsWholeNumbersFromZeroUp) {
  GraphicsInfo info = from_fixture("bad_numbers.json");
  ASSERT_EQ(info.adapters.size(), 2u);
  const GpuAdapter& a = info.adapters[0];
  EXPECT_EQ(a.vram, 0u);  // a text
  EXPECT_EQ(a.driver, "");
  EXPECT_EQ(a.driver_ts, 0u);    // negative
  EXPECT_EQ(a.install_ts, 0u);   // a float
  EXPECT_TRUE(a.luids.empty());  // not a list
  const GpuAdapter& b = info.adapters[1];
  EXPECT_EQ(b.vendor, GpuVendor::amd);  // by name: the vendor id is a number
  EXPECT_EQ(b.vram, 0u);                // 1e30 is a float
  EXPECT_EQ(b.luids, std::vector<std::string>{"0x00000000_0x00001111"});
  // The largest number that still counts; one more would no longer fit and read as 0, as the next
  // line shows.
  EXPECT_EQ(b.driver_ts, UINT64_MAX);
  EXPECT_EQ(b.install_ts, 0u);  // beyond 64 bits it reads as a float

  // Displays without a usable name or rate keep their places, so the last one is still found at
  // index 3.
  ASSERT_EQ(info.displays.size(), 4u);
  const DisplayInfo& d = info.displays[0];
  EXPECT_EQ(d.width, 1u);  // 2^32 + 1 keeps its low 32 bits
  EXPECT_EQ(d.height, 0u);
  EXPECT_EQ(d.hz, 0u);
  EXPECT_EQ(d.max_hz, 0u);  // 144.0 is a float
  EXPECT_FALSE(d.primary);
  for (size_t i : {1u, 2u}) {
    EXPECT_EQ(info.displays[i].name, "");
    EXPECT_EQ(info.displays[i].hz, 0u);
  }
  EXPECT_EQ(info.displays[3].max_hz, 144u);
  EXPECT_FALSE(info.displays[3].primary);  // 1 is not a bool

  EXPECT_EQ(info.crashes, (std::vector<uint64_t>{1719000000, UINT64_MAX}));
  EXPECT_FALSE(info.setup.hags.has_value());
  // Game mode is the flag that reads as on when its value is unusable; the others here read as
  // off.
  EXPECT_TRUE(info.setup.game_mode);
  EXPECT_EQ(info.setup.power_plan, "");
  EXPECT_FALSE(info.setup.power_saver);
  EXPECT_FALSE(info.setup.on_battery);
  EXPECT_FALSE(info.setup.wsl);
  EXPECT_EQ(info.setup.cuda, "");

  ASSERT_EQ(info.prefs.size(), 3u);
  EXPECT_EQ(info.prefs[0].exe, "C:\\a.exe");
  EXPECT_EQ(info.prefs[0].pref, 0u);  // a text
  EXPECT_EQ(info.prefs[1].pref, 2u);  // 2^32 + 2 keeps its low bits
  EXPECT_EQ(info.prefs[2].exe, "C:\\c.exe");
  EXPECT_EQ(info.prefs[2].pref, 0u);
}

// Each bad value goes in as both inputs, so neither reader may throw or invent a fact.
TEST(GraphicsInfo, BadInputReadsAsAPcWithoutThatFact) {
  const Json facts = test::json_fixture("diag/system_facts.json");
  for (const Json& bad : test::json_fixture("diag/bad_inputs.json")) {
    GraphicsInfo info = parse_graphics_info(bad, bad);
    EXPECT_TRUE(info.crashes.empty()) << bad;
    EXPECT_TRUE(info.prefs.empty()) << bad;
    EXPECT_TRUE(info.setup.game_mode) << bad;
    EXPECT_FALSE(info.setup.hags.has_value()) << bad;
    // With good facts the same bad answer still gives the one card, so the fallback does not
    // depend on the answer being an object.
    EXPECT_EQ(parse_graphics_info(facts, bad).adapters.size(), 1u) << bad;
  }
  GraphicsInfo none = parse_graphics_info(nullptr, nullptr);
  EXPECT_TRUE(none.adapters.empty());
  EXPECT_TRUE(none.displays.empty());
  EXPECT_TRUE(none.setup.game_mode);
  EXPECT_FALSE(none.setup.power_saver || none.setup.has_battery || none.setup.on_battery);
  EXPECT_EQ(none.setup.power_plan, "");
}

TEST(GraphicsInfo, MainGpu) {
  // Goes through the real parser, so vendor and built-in are worked out from the names and not set
  // by hand.
  auto adapters = [](std::initializer_list<Json> list) { return parse_gpu_adapters(Json(list)); };
  EXPECT_EQ(main_gpu({}), nullptr);
  // Two discrete cards with equal memory: the later one.
  auto two =
      adapters({adapter_json("NVIDIA A", "", 8 * kGiB), adapter_json("NVIDIA B", "", 8 * kGiB),
                adapter_json("Intel UHD Graphics", "", 16 * kGiB)});
  // The Intel chip has 16 GiB and still loses: discrete comes before built in, and memory is
  // compared only after that.
  EXPECT_EQ(main_gpu(two)->name, "NVIDIA B");
  // Only built-in chips: the one with the most memory.
  auto builtin = adapters({adapter_json("Intel UHD Graphics", "", kGiB),
                           adapter_json("AMD Radeon(TM) Graphics", "", 512 * kMiB)});
  EXPECT_EQ(main_gpu(builtin)->name, "Intel UHD Graphics");
  // Adapters made by hand may still be virtual: never the main one.
  std::vector<GpuAdapter> virtual_only(1);
  virtual_only[0].name = "Parsec Virtual Display Adapter";
  EXPECT_EQ(main_gpu(virtual_only), nullptr);
}

// A crash counts when it is later than the driver date and at most 30 days old. The driver date is
// the later of the main adapter's driver and install times, so crashes from before an update are
// not held against the new driver.
TEST(GraphicsInfo, RecentDriverCrashes) {
  const uint64_t now = 1720000000;
  // Thirty days in seconds: 30 * 86,400.
  const uint64_t month = 2592000;
  GraphicsInfo info;
  info.adapters =
      parse_gpu_adapters(Json::array({adapter_json("NVIDIA GeForce", "10de", 8 * kGiB)}));
  info.adapters[0].driver_ts = now - 20 * 86400;
  info.adapters[0].install_ts = now - 10 * 86400;
  const uint64_t driver_date = info.adapters[0].install_ts;  // the later of the two
  // One time on each side of both limits, then now and a time slightly ahead. The crash in the
  // same second as the install is dropped and the one a second later is kept; times in the future
  // count as recent.
  info.crashes = {now - month - 1, now - month, driver_date, driver_date + 1, now, now + 5};
  EXPECT_EQ(recent_driver_crashes(info, now),
            (std::vector<uint64_t>{driver_date + 1, now, now + 5}));
  // With both dates 0 only the 30 days remain: a crash exactly that old is kept, and one a second
  // older is dropped.
  info.adapters[0].install_ts = 0;
  info.adapters[0].driver_ts = 0;
  EXPECT_EQ(recent_driver_crashes(info, now),
            (std::vector<uint64_t>{now - month, driver_date, driver_date + 1, now, now + 5}));
  // A time near the end of the 64-bit range does not wrap round into the past.
  info.crashes = {UINT64_MAX};
  EXPECT_EQ(recent_driver_crashes(info, now), std::vector<uint64_t>{UINT64_MAX});
  // Without a main adapter the driver date is 0.
  info.adapters.clear();
  info.crashes = {0, 1};
  // Here now is smaller than the 30 days, so now minus 30 days would wrap to a huge number and
  // drop both. Time 0 goes because it is not later than the driver date 0.
  EXPECT_EQ(recent_driver_crashes(info, 100), std::vector<uint64_t>{1});
}

// Marks go first, then each pair of blanks becomes one, then the ends are trimmed. Each step runs
// once over the text: in "(T(TM)M)" the inner mark is removed and the "(TM)" that this forms
// stays.
TEST(GraphicsInfo, CleanHardwareName) {
  const std::pair<const char*, const char*> cases[] = {
      {"Intel(R) Core(TM) i7  CPU ", "Intel Core i7 CPU"},
      {"AMD Radeon(TM) Graphics", "AMD Radeon Graphics"},
      {"Intel(R) Arc(tm) A770", "Intel Arc A770"},
      {"a   b", "a  b"},  // one pass: three blanks become two
      {"a    b", "a  b"},
      {"(R)(TM)(tm)", ""},
      {"(T(TM)M)", "(TM)"},
      {"  x  ", "x"},
      {"", ""},
  };
  // The quotes in the message make blanks at either end visible.
  for (auto [in, out] : cases) EXPECT_EQ(clean_hw_name(in), out) << '"' << in << '"';
}

TEST(GraphicsInfo, DriverPages) {
  for (GpuVendor v : {GpuVendor::nvidia, GpuVendor::amd, GpuVendor::intel}) {
    // Checks only the start, so a vendor's page can move without a change here.
    EXPECT_TRUE(driver_download_url(v).starts_with("https://")) << to_text(v);
  }
  EXPECT_EQ(driver_download_url(GpuVendor::other), "");
}

}  // namespace
}  // namespace trovik::gpu
