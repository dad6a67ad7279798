/*
 * Checks the issues the graphics checks raise for a hand-made PC: level, audience, wording,
 * suggested fix and button. A test fills a GpuScene with adapters, crash times, displays, settings
 * and running apps, and issues() returns the combined list, from which only() or with_issue_id()
 * picks one check. In the tables a null text means that it is not compared, and an empty level
 * means that no issue is expected. The last tests cover a PC with just a basic display adapter,
 * the sort order of the whole list and the JSON form.
 */
#include "gpu/checks.h"

#include <gtest/gtest.h>

#include "gpu/text.h"
#include "gpu_scene.h"

namespace trovik::gpu {
namespace {

using test::GpuScene;
using test::kCardLuid;
using test::kChipLuid;
using test::kDay;
using test::kGiB;
using test::kMiB;
using test::kNow;
using test::with_issue_id;

// Joins action and label so that one comparison covers both. A missing part becomes "-", so "-|-"
// means the issue has no button at all.
std::string action_of(const GpuIssue& i) {
  return i.action.value_or("-") + "|" + i.action_label.value_or("-");
}

// The one issue of that id; fails the test when there is not exactly one.
GpuIssue only(const std::vector<GpuIssue>& issues, std::string_view id) {
  auto found = with_issue_id(issues, id);
  // EXPECT is used because the ASSERT macros return without a value and so do not compile in a
  // function that returns one. The fallback to an empty issue keeps a failed lookup from reading
  // past the end.
  EXPECT_EQ(found.size(), 1u) << id;
  return found.empty() ? GpuIssue{} : found[0];
}

TEST(GpuCheckText, AgoAndCount) {
  // Units are cut off and not rounded, and each limit is tested from both sides: 7199 s is still 1
  // hour, and 86399 s is still 23 hours. "yesterday" covers a full day, from 86400 to 172799 s.
  const std::pair<uint64_t, const char*> ago[] = {
      {0, "less than an hour ago"}, {3599, "less than an hour ago"}, {3600, "1 hour ago"},
      {7199, "1 hour ago"},         {7200, "2 hours ago"},           {86399, "23 hours ago"},
      {86400, "yesterday"},         {172799, "yesterday"},           {172800, "2 days ago"},
      {30 * 86400, "30 days ago"}};
  for (auto [secs, text] : ago) EXPECT_EQ(ago_text(secs), text) << secs;
  // The unit is passed in the singular; any count but 1 takes the plural, including 0.
  EXPECT_EQ(count_text(1, "year"), "1 year");
  EXPECT_EQ(count_text(7, "month"), "7 months");
  EXPECT_EQ(count_text(0, "month"), "0 months");
  EXPECT_EQ(whole_number_text(2.5), "2");  // ties to even
  EXPECT_EQ(whole_number_text(3.5), "4");
  EXPECT_EQ(whole_number_text(49.6), "50");
}

TEST(GpuChecks, DriverAge) {
  // A driver counts as old from 180 days. Months are blocks of 30 days, so 200 days are 6 months
  // and 364 are 12. Past a year whole years are named, so 800 days read as over 2 years. A recent
  // install excuses an old release date: 10 days does, 45 days no longer does. Built-in graphics
  // get a mere hint without a button.
  struct Case {
    uint64_t age_days;
    uint64_t installed_days;  // 0: unknown
    bool integrated;
    const char* level;
    const char* title;
    const char* detail;
    const char* action;
  };
  const char* kUrl = "url:https://www.nvidia.com/en-us/drivers/|Get the latest driver";
  const Case cases[] = {
      {0, 0, false, "good", "The NVIDIA GeForce RTX 3080 driver is recent", "Released today.",
       "-|-"},
      {1, 0, false, "good", "The NVIDIA GeForce RTX 3080 driver is recent", "Released yesterday.",
       "-|-"},
      {179, 0, false, "good", "The NVIDIA GeForce RTX 3080 driver is recent",
       "Released 179 days ago.", "-|-"},
      {180, 0, false, "warn", "The NVIDIA GeForce RTX 3080 driver is 6 months old",
       "Graphics drivers get speed-ups for new games and fixes for crashes and stutter every month "
       "or two.",
       kUrl},
      {200, 0, false, "warn", "The NVIDIA GeForce RTX 3080 driver is 6 months old", nullptr, kUrl},
      {364, 0, false, "warn", "The NVIDIA GeForce RTX 3080 driver is 12 months old", nullptr, kUrl},
      {400, 0, false, "warn", "The NVIDIA GeForce RTX 3080 driver is over 1 year old", nullptr,
       kUrl},
      {800, 0, false, "warn", "The NVIDIA GeForce RTX 3080 driver is over 2 years old", nullptr,
       kUrl},
      {300, 10, false, "good", "The NVIDIA GeForce RTX 3080 driver was updated recently",
       "You installed it 10 days ago. It was released 10 months ago, which is normal when it's the "
       "newest one for this card.",
       "-|-"},
      {300, 45, false, "warn", "The NVIDIA GeForce RTX 3080 driver is 10 months old", nullptr,
       kUrl},
      {300, 0, true, "info", "The NVIDIA GeForce RTX 3080 driver is 10 months old",
       "Built-in graphics get fewer updates, and Windows Update usually installs them for you.",
       "-|-"},
  };
  for (const Case& c : cases) {
    GpuScene s;
    // The "(R)" in the name must not reach the titles, which the table gives without it.
    GpuAdapter& a =
        s.adapter("NVIDIA(R) GeForce RTX 3080", GpuVendor::nvidia, 10 * kGiB, c.integrated);
    a.driver_ts = kNow - c.age_days * kDay;
    // Without an install age the field keeps its default, so only the release date is judged.
    if (c.installed_days) a.install_ts = kNow - c.installed_days * kDay;
    GpuIssue i = only(s.issues(), "driver_age");
    EXPECT_EQ(to_text(i.level), c.level) << c.age_days;
    EXPECT_EQ(to_text(i.audience), "all");
    EXPECT_EQ(i.title, c.title) << c.age_days;
    // A null detail skips the comparison, which avoids repeating the same advice in each row.
    if (c.detail) {
      EXPECT_EQ(i.detail, c.detail) << c.age_days;
    }
    EXPECT_EQ(action_of(i), c.action) << c.age_days;
    // Advice goes with each level other than good, so the hint for built-in graphics carries a fix
    // even though it has no button.
    EXPECT_EQ(i.fix.empty(), std::string(c.level) == "good") << c.age_days;
  }
  // No driver date: no issue; a date in the future reads as today.
  GpuScene s;
  // This adapter keeps its default driver date, so the single issue found below must belong to B.
  s.adapter("A", GpuVendor::amd, kGiB, false);
  // 500 seconds in the future would wrap round to an enormous age if the dates were simply
  // subtracted as unsigned numbers.
  s.adapter("B", GpuVendor::other, kGiB, false).driver_ts = kNow + 500;
  auto issues = with_issue_id(s.issues(), "driver_age");
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].title, "The B driver is recent");
  EXPECT_EQ(issues[0].detail, "Released today.");
  // An old driver of a vendor without a download page has no button.
  s.info.adapters[1].driver_ts = kNow - 400 * kDay;
  EXPECT_EQ(action_of(only(s.issues(), "driver_age")), "-|-");
}

TEST(GpuChecks, DriverCrashes) {
  const uint64_t h = 3600;
  // Crashes count for 30 days, the 30th included. Three within the last week make the level bad;
  // three that are all older than a week stay at warn. Crashes from before the driver's date are
  // put down to the old driver and give a good result that still mentions them.
  struct Case {
    const char* what;
    std::vector<uint64_t> ago;  // seconds before now
    uint64_t driver_age_days;   // the main adapter's driver date
    const char* level;
    const char* title;
    const char* detail;
  };
  const Case cases[] = {
      {"none", {}, 400, "good", "No graphics driver crashes in the last 30 days", ""},
      {"one half an hour ago",
       {1800},
       400,
       "warn",
       "Your graphics driver crashed once in the last 30 days",
       "Windows had to restart the graphics driver (once this week), most recently less than an "
       "hour "
       "ago. Each time the screen freezes or goes black for a few seconds, and games can crash."},
      {"three this week",
       {h, 2 * kDay, 3 * kDay},
       400,
       "bad",
       "Your graphics driver crashed 3 times in the last 30 days",
       nullptr},
      {"two recent plus older ones",
       {h, 2 * h, 40 * kDay, 50 * kDay},
       400,
       "warn",
       "Your graphics driver crashed 2 times in the last 30 days",
       nullptr},
      {"older than a week",
       {10 * kDay, 11 * kDay, 12 * kDay},
       400,
       "warn",
       "Your graphics driver crashed 3 times in the last 30 days",
       "Windows had to restart the graphics driver, most recently 10 days ago. Each time the "
       "screen "
       "freezes or goes black for a few seconds, and games can crash."},
      {"exactly 30 days old counts",
       {30 * kDay},
       400,
       "warn",
       "Your graphics driver crashed once in the last 30 days",
       nullptr},
      {"before the driver update",
       {20 * kDay, 25 * kDay},
       5,
       "good",
       "No graphics driver crashes since the last driver update",
       "The old driver crashed 2 times in the last 30 days, before you updated it."},
      {"one before the update",
       {20 * kDay},
       5,
       "good",
       "No graphics driver crashes since the last driver update",
       "The old driver crashed once in the last 30 days, before you updated it."},
  };
  for (const Case& c : cases) {
    GpuScene s;
    // At 400 days the driver is older than all crashes in its row, so each of them is held against
    // it. At 5 days the crashes 20 and 25 days back belong to the driver before it.
    s.adapter("NVIDIA GeForce RTX 3080", GpuVendor::nvidia, 10 * kGiB, false).driver_ts =
        kNow - c.driver_age_days * kDay;
    // The ages in each row run from the newest crash to the oldest, and the list is filled in that
    // order.
    for (uint64_t ago : c.ago) s.info.crashes.push_back(kNow - ago);
    GpuIssue i = only(s.issues(), "driver_crashes");
    EXPECT_EQ(to_text(i.level), c.level) << c.what;
    EXPECT_EQ(i.title, c.title) << c.what;
    if (c.detail) {
      EXPECT_EQ(i.detail, c.detail) << c.what;
    }
  }
}

TEST(GpuChecks, DriverCrashAdvice) {
  // For a driver that is already fresh the advice must not say to install the latest one, so it
  // turns to overclocking, heat and the power supply.
  const std::string fresh_fix =
      "Your driver is already up to date, so the usual causes are elsewhere: undo any overclock "
      "(including the card maker's tuning app), check the card's temperature in a game, and make "
      "sure your power supply is big enough. A clean reinstall of the same driver can also help. "
      "If "
      "it keeps happening, the card itself may be failing.";
  const std::string old_fix =
      "Install the latest driver (choose a clean install). Undo any overclock, check the card's "
      "temperature in a game, and make sure your power supply is big enough. If it keeps "
      "happening, "
      "the card itself may be failing.";
  struct Case {
    const char* what;
    GpuVendor vendor;
    uint64_t driver_days;
    uint64_t installed_days;
    // A reference to one of the two strings above, which have to outlive the table.
    const std::string& fix;
    const char* action;
  };
  // A driver is fresh by its release date (10 days) or by its install date: 44 days after
  // installing, one released 300 days ago still counts. That is the last day before the 45 that
  // driver_age treats as old. A missing driver date counts as old, and a vendor without a download
  // page gets a general support page here, unlike in driver_age.
  const Case cases[] = {
      {"fresh driver", GpuVendor::nvidia, 10, 0, fresh_fix, "-|-"},
      {"old driver installed lately", GpuVendor::amd, 300, 44, fresh_fix, "-|-"},
      {"old driver", GpuVendor::amd, 300, 0, old_fix,
       "url:https://www.amd.com/en/support/download/drivers.html|Get the latest driver"},
      {"old driver, no vendor page", GpuVendor::other, 300, 0, old_fix,
       "url:https://support.microsoft.com/windows|Get the latest driver"},
      {"no driver date", GpuVendor::nvidia, 0, 0, old_fix,
       "url:https://www.nvidia.com/en-us/drivers/|Get the latest driver"},
  };
  for (const Case& c : cases) {
    GpuScene s;
    GpuAdapter& a = s.adapter("Card", c.vendor, 8 * kGiB, false);
    a.driver_ts = c.driver_days ? kNow - c.driver_days * kDay : 0;
    a.install_ts = c.installed_days ? kNow - c.installed_days * kDay : 0;
    // A crash one minute ago is later than all driver and install dates in the table, so no row
    // slips into the case of a crash before the update.
    s.info.crashes = {kNow - 60};
    GpuIssue i = only(s.issues(), "driver_crashes");
    EXPECT_EQ(i.fix, c.fix) << c.what;
    EXPECT_EQ(action_of(i), c.action) << c.what;
  }
}

TEST(GpuChecks, RefreshRate) {
  // A gap of 15 Hz is reported (60 against 75), one of 14 Hz is not (60 against 74), and neither
  // is 138 against 144. A maximum of 0 must not be taken for a faster mode.
  struct Case {
    uint32_t hz;
    uint32_t max_hz;
    const char* level;
    const char* title;
  };
  const Case cases[] = {
      {60, 144, "warn", "Your display runs at 60 Hz but can do 144 Hz"},
      {60, 75, "warn", "Your display runs at 60 Hz but can do 75 Hz"},
      {60, 74, "good", "Your display runs at its fastest refresh rate (60 Hz)"},
      {138, 144, "good", "Your display runs at its fastest refresh rate (138 Hz)"},
      {144, 0, "good", "Your display runs at its fastest refresh rate (144 Hz)"},
  };
  for (const Case& c : cases) {
    GpuScene s;
    // With a single display the title says "Your display" and leaves the monitor's name out.
    s.info.displays.push_back({"Monitor", "Card", 2560, 1440, c.hz, c.max_hz, true});
    GpuIssue i = only(s.issues(), "refresh_rate");
    EXPECT_EQ(to_text(i.level), c.level) << c.hz << " " << c.max_hz;
    EXPECT_EQ(i.title, c.title);
    EXPECT_EQ(to_text(i.audience), "gaming");
  }
  GpuScene s;
  // A display with no size and no rate yields no issue but still takes up a number, so the next
  // two are called Display 2 and Display 3.
  s.info.displays.push_back({"Off", "Card", 0, 0, 0, 0, false});
  s.info.displays.push_back({"DELL U2720Q", "Card", 3840, 2160, 60, 144, false});
  s.info.displays.push_back({"", "Card", 1920, 1080, 60, 60, false});
  auto issues = with_issue_id(s.issues(), "refresh_rate");
  ASSERT_EQ(issues.size(), 2u);
  // The slow display is first because warn sorts before good; here that agrees with the order in
  // the list.
  EXPECT_EQ(issues[0].title, "Display 2 (DELL U2720Q) runs at 60 Hz but can do 144 Hz");
  EXPECT_EQ(issues[0].detail,
            "A 144 Hz screen is set to 60 Hz, so games and even the mouse look less smooth than "
            "they should. This is one of the most common setup mistakes.");
  EXPECT_EQ(
      issues[0].fix,
      "Settings → System → Display → Advanced display → Choose a refresh rate. If the faster "
      "rate isn't listed, use a DisplayPort cable (or HDMI 2.0 or newer) and plug it into the "
      "graphics card, not the motherboard.");
  EXPECT_EQ(action_of(issues[0]), "tool:display_advanced|Open display settings");
  EXPECT_EQ(issues[1].title, "Display 3 () runs at its fastest refresh rate (60 Hz)");
  EXPECT_EQ(issues[1].detail, "");
}

TEST(GpuChecks, WrongGpuWithAGameRunning) {
  // What matters is the adapter on which the game's process is busy. On the built-in chip 3% is
  // enough to report it and 2.9% is not, so a game that barely touches the chip is left alone.
  // With no adapter named there is nothing to judge.
  struct Case {
    const char* what;
    const char* luid;
    float busy;
    const char* exe;
    const char* level;  // "" for no issue
    const char* title;
    const char* fix;
    const char* action;
  };
  // The button that sets the preference needs the path of a program file. For a Store app under
  // WindowsApps, or when the path is empty, the issue sends the user to the Windows graphics
  // settings instead.
  const Case cases[] = {
      {"on the card", kCardLuid, 50, "C:\\Games\\g.exe", "good",
       "Doom is running on your NVIDIA GeForce RTX 4060 Laptop GPU", "", "-|-"},
      {"on the chip", kChipLuid, 3, "C:\\Games\\g.exe", "bad",
       "Doom is running on the built-in graphics chip",
       "Trovik can tell Windows to always run it on the NVIDIA GeForce RTX 4060 Laptop GPU. "
       "Restart "
       "the game afterwards.",
       "gpu_pref:C:\\Games\\g.exe|Use the NVIDIA GeForce RTX 4060 Laptop GPU"},
      {"from the Store", kChipLuid, 40, "C:\\Program Files\\WindowsApps\\Doom\\g.exe", "bad",
       "Doom is running on the built-in graphics chip",
       "Settings → System → Display → Graphics → find Doom → Options → High performance. Then "
       "restart the game.",
       "tool:graphics_settings|Open graphics settings"},
      {"no program file", kChipLuid, 40, "", "bad", "Doom is running on the built-in graphics chip",
       nullptr, "tool:graphics_settings|Open graphics settings"},
      {"barely on the chip", kChipLuid, 2.9f, "C:\\g.exe", "", nullptr, nullptr, nullptr},
      {"no adapter named", "", 50, "C:\\g.exe", "", nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    GpuScene s;
    s.laptop();
    s.app("doom", "Doom", logic::AppKind::game, c.exe, {GpuScene::proc(c.luid, c.busy, 0)});
    s.groups.back().cpu = 30;
    auto issues = with_issue_id(s.issues(), "wrong_gpu");
    // Tests the first character, so an empty level means that no issue may appear.
    if (!*c.level) {
      EXPECT_TRUE(issues.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(issues.size(), 1u) << c.what;
    EXPECT_EQ(to_text(issues[0].level), c.level) << c.what;
    EXPECT_EQ(issues[0].title, c.title) << c.what;
    if (c.fix) {
      EXPECT_EQ(issues[0].fix, c.fix) << c.what;
    }
    EXPECT_EQ(action_of(issues[0]), c.action) << c.what;
    if (std::string(c.level) == "bad") {
      EXPECT_EQ(issues[0].detail,
                "Your NVIDIA GeForce RTX 4060 Laptop GPU is sitting idle while the game uses Intel "
                "UHD Graphics, which is several times slower.");
    }
  }
}

TEST(GpuChecks, WrongGpuWithoutAGame) {
  GpuScene s;
  s.laptop();
  // The number is the stored preference: 1 chooses the power-saving chip and 2 the fast one.
  // viewer.exe also has 1 but does not lie in a game folder, and Hades already has 2, so Celeste
  // is the one to report.
  s.info.prefs = {{"C:\\Tools\\viewer.exe", 1},
                  {"C:\\Program Files (x86)\\Steam\\steamapps\\common\\Hades\\Hades.exe", 2},
                  {"D:\\SteamLibrary\\steamapps\\common\\Celeste\\Celeste.exe", 1}};
  GpuIssue i = only(s.issues(), "wrong_gpu");
  EXPECT_EQ(to_text(i.level), "warn");
  EXPECT_EQ(i.title, "Celeste.exe is set to use the power-saving graphics chip");
  EXPECT_EQ(i.detail,
            "Windows will run it on the built-in chip instead of your NVIDIA GeForce RTX 4060 "
            "Laptop GPU.");
  EXPECT_EQ(i.fix, "Trovik can switch it to High performance.");
  EXPECT_EQ(action_of(i),
            "gpu_pref:D:\\SteamLibrary\\steamapps\\common\\Celeste\\Celeste.exe|Switch "
            "to High performance");

  // Removes Celeste, which therefore has to stay last in the list. What is left is no problem, so
  // the check falls back to a plain note about the two chips.
  s.info.prefs.pop_back();
  i = only(s.issues(), "wrong_gpu");
  EXPECT_EQ(to_text(i.level), "info");
  EXPECT_EQ(i.title, "This PC has two graphics chips");
  EXPECT_EQ(i.detail,
            "Games should run on the NVIDIA GeForce RTX 4060 Laptop GPU. Trovik checks which one a "
            "game uses while it's running.");
  EXPECT_EQ(action_of(i), "-|-");

  // One chip only: no check.
  GpuScene one;
  // With one adapter there is no wrong one to run on, so the check stays silent and does not even
  // report a good result.
  one.adapter("NVIDIA GeForce RTX 3080", GpuVendor::nvidia, 10 * kGiB, false);
  EXPECT_TRUE(with_issue_id(one.issues(), "wrong_gpu").empty());
}

TEST(GpuChecks, WindowsSettings) {
  // Each row lists the results of the three settings checks as "id level title". Running on
  // battery matters only when the main adapter is a separate card: with a built-in chip the same
  // setup gives a good result that names the power plan.
  struct Case {
    const char* what;
    GraphicsSetup setup;
    bool integrated_main;
    std::vector<std::string> expected;  // "id level title"
  };
  // hags keeps its default here and yields no issue. That is different from false, which gives the
  // info issue in the next setup.
  GraphicsSetup defaults;
  GraphicsSetup off;
  off.game_mode = false;
  off.hags = false;
  off.power_saver = true;
  off.power_plan = "Power saver";
  GraphicsSetup battery;
  battery.hags = true;
  battery.has_battery = true;
  battery.on_battery = true;
  battery.power_plan = "Balanced";
  // Power saving is on but the plan has no name, so the detail has to manage without quoting one.
  GraphicsSetup saver_no_name;
  saver_no_name.power_saver = true;
  const Case cases[] = {
      {"defaults",
       defaults,
       false,
       {"game_mode good Game Mode is on", "power good Power mode: not limiting"}},
      {"all off",
       off,
       false,
       {"game_mode warn Game Mode is off", "hags info Hardware-accelerated GPU scheduling is off",
        "power warn Windows is set to save power"}},
      {"on battery",
       battery,
       false,
       {"game_mode good Game Mode is on", "hags good Hardware-accelerated GPU scheduling is on",
        "power info Running on battery"}},
      {"on battery with a built-in chip",
       battery,
       true,
       {"game_mode good Game Mode is on", "hags good Hardware-accelerated GPU scheduling is on",
        "power good Power mode: Balanced"}},
      {"saver without a name",
       saver_no_name,
       false,
       {"game_mode good Game Mode is on", "power warn Windows is set to save power"}},
  };
  for (const Case& c : cases) {
    GpuScene s;
    s.adapter("Chip", GpuVendor::intel, kGiB, c.integrated_main);
    s.info.setup = c.setup;
    std::vector<std::string> got;
    for (const GpuIssue& i : s.issues()) {
      // The scene raises issues of other checks too, such as the one for driver crashes, and they
      // are left out here.
      if (i.id == "game_mode" || i.id == "hags" || i.id == "power") {
        got.push_back(std::string(i.id) + " " + std::string(to_text(i.level)) + " " + i.title);
        EXPECT_EQ(to_text(i.audience), "gaming");
      }
    }
    // issues() puts the most serious first, so the order changes from row to row. Sorting the
    // texts, which begin with the id, gives a fixed order to compare with.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.expected) << c.what;
  }
  GpuScene s;
  s.adapter("Card", GpuVendor::amd, 8 * kGiB, false);
  s.info.setup = off;
  auto issues = s.issues();
  GpuIssue mode = only(issues, "game_mode");
  EXPECT_EQ(mode.detail,
            "Game Mode stops Windows Update and background tasks from interrupting games.");
  // This is a warning without a written fix; the button that opens the settings takes its place.
  EXPECT_EQ(mode.fix, "");
  EXPECT_EQ(action_of(mode), "tool:game_mode|Open Game Mode settings");
  GpuIssue hags = only(issues, "hags");
  EXPECT_EQ(hags.detail,
            "On recent NVIDIA, AMD and Intel cards it can lower input lag, and NVIDIA's frame "
            "generation needs it.");
  EXPECT_EQ(
      hags.fix,
      "Settings → System → Display → Graphics → Change default graphics settings. Restart the "
      "PC after changing it.");
  EXPECT_EQ(action_of(hags), "tool:graphics_settings|Open graphics settings");
  GpuIssue power = only(issues, "power");
  EXPECT_EQ(
      power.detail,
      "The \"Power saver\" setting slows the processor and graphics card down to save energy.");
  EXPECT_EQ(power.fix,
            "Settings → System → Power & battery → Power mode → Best performance (or Balanced).");
  EXPECT_EQ(action_of(power), "tool:power_settings|Open power settings");
  // The same scene is used again with another setup, since the checks read it anew on each
  // issues() call.
  s.info.setup = saver_no_name;
  EXPECT_EQ(only(s.issues(), "power").detail,
            "This power setting slows the processor and graphics card down to save energy.");
  s.info.setup = battery;
  EXPECT_EQ(
      only(s.issues(), "power").detail,
      "Most gaming laptops hold the graphics card back by half or more on battery. Plug in to "
      "play.");
}

TEST(GpuChecks, VramFull) {
  // Usage must reach 90% first: 7 of 8 GiB is 87.5%, so even 2 GiB of shared memory raises
  // nothing. Above that, shared memory sets the level: one byte under 1 GiB is warn, and a full 1
  // GiB is bad.
  struct Case {
    const char* what;
    uint64_t used;
    uint64_t shared;
    const char* level;  // "" for none
    const char* detail;
  };
  const Case cases[] = {
      {"below 90 %", 7 * kGiB, 2 * kGiB, "", nullptr},
      {"almost full", 7373 * kMiB, kGiB - 1, "warn", "7.2 GB of 8.0 GB is in use."},
      {"spilled", 8 * kGiB, kGiB, "bad",
       "8.0 GB of 8.0 GB is in use, and 1.0 GB has spilled into system memory, which is much "
       "slower. That causes stutter and blurry textures that load late."},
  };
  for (const Case& c : cases) {
    GpuScene s;
    s.adapter("NVIDIA GeForce RTX 4060", GpuVendor::nvidia, 8 * kGiB, false, kCardLuid);
    s.usage(kCardLuid, c.used, c.shared, 50);
    auto issues = with_issue_id(s.issues(), "vram_full");
    if (!*c.level) {
      EXPECT_TRUE(issues.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(issues.size(), 1u) << c.what;
    EXPECT_EQ(to_text(issues[0].level), c.level) << c.what;
    EXPECT_EQ(issues[0].detail, c.detail) << c.what;
    EXPECT_EQ(to_text(issues[0].audience), "all");
    EXPECT_FALSE(issues[0].action.has_value());
  }

  GpuScene s;
  s.laptop(8 * kGiB);
  s.usage(kCardLuid, 0, 0, 0);  // a second usage of the same key is never read
  s.info.adapters[0].vram = 0;
  // The game is left out of the advice although it holds the most, because closing it is not the
  // point.
  s.app("game", "Game", logic::AppKind::game, "", {GpuScene::proc(kCardLuid, 60, 5 * kGiB)});
  s.app("chrome", "Google Chrome", logic::AppKind::app, "",
        {GpuScene::proc(kCardLuid, 1, 400 * kMiB)});
  s.app("discord", "Discord", logic::AppKind::app, "", {GpuScene::proc(kCardLuid, 1, 200 * kMiB)});
  // OBS is added after Discord but holds more, so the advice must sort by memory and not by the
  // order of the groups.
  s.app("obs", "OBS", logic::AppKind::app, "", {GpuScene::proc(kCardLuid, 1, 300 * kMiB)});
  s.app("wall", "Wallpaper", logic::AppKind::app, "", {GpuScene::proc(kCardLuid, 1, 150 * kMiB)});
  // 500 MiB would put this app at the head of the list, but it is held on the other adapter and
  // must not be counted against the card.
  s.app("chip", "On the chip", logic::AppKind::app, "", {GpuScene::proc(kChipLuid, 1, 500 * kMiB)});
  auto issues = with_issue_id(s.issues(), "vram_full");
  ASSERT_EQ(issues.size(), 1u);  // the built-in chip is never checked
  EXPECT_EQ(issues[0].title,
            "Graphics memory is almost full on the NVIDIA GeForce RTX 4060 Laptop GPU");
  EXPECT_EQ(issues[0].fix,
            "If games stutter or exports fail, lower texture quality or close other apps using the "
            "graphics card. Other apps holding graphics memory: Google Chrome (400 MB), OBS (300 "
            "MB), Discord (200 MB).");
}

TEST(GpuChecks, GpuHogs) {
  const std::string alone_detail =
      "It has kept the graphics card busy for the last few minutes, which uses power, heat and fan "
      "noise, and slows down anything else that needs it.";
  GpuScene s;
  for (const char* key : {"a", "b", "c"}) {
    s.app(key, std::string("App ") + key, logic::AppKind::app, "");
    // stats holds each app's load under its key, separate from the group. Without a game running,
    // 50% is enough for an app to be reported.
    s.stats[key].gpu = 50;
  }
  auto issues = with_issue_id(s.issues(), "gpu_hogs");
  ASSERT_EQ(issues.size(), 2u);  // the first two only
  EXPECT_EQ(issues[0].title, "App a is using 50% of your graphics card");
  EXPECT_EQ(to_text(issues[0].level), "warn");
  EXPECT_EQ(to_text(issues[0].audience), "all");
  EXPECT_EQ(issues[0].detail, alone_detail);
  EXPECT_EQ(issues[0].fix,
            "If you don't need it right now, close it. An app you don't recognise that keeps the "
            "graphics card busy around the clock can be a crypto miner, so scan with Windows "
            "Security.");
  EXPECT_EQ(action_of(issues[0]), "end:a|End App a");
  EXPECT_EQ(action_of(issues[1]), "end:b|End App b");

  // With a game running, one issue names up to four of them.
  logic::AppGroup& game = s.app("game", "Doom", logic::AppKind::game, "");
  // CPU load makes the game count as running, and that switches the check from one issue per app
  // to a single issue for players.
  game.cpu = 40;
  // While a game runs a much lower load matters: 5.5% is reported. c at 5.5 is named before d at
  // 6.4, so the names are not ordered by exact load, and both print as 6%.
  s.stats["c"].gpu = 5.5f;
  for (const char* key : {"d", "e"}) {
    s.app(key, std::string("App ") + key, logic::AppKind::app, "");
    s.stats[key].gpu = 6.4f;
  }
  GpuIssue i = only(s.issues(), "gpu_hogs");
  EXPECT_EQ(to_text(i.level), "warn");
  EXPECT_EQ(to_text(i.audience), "gaming");
  // The title counts all five apps, while the detail stops after four and e goes unnamed. The
  // button ends the first of them.
  EXPECT_EQ(i.title, "5 apps are using the graphics card while you play");
  EXPECT_EQ(i.detail,
            "App a (50%), App b (50%), App c (6%), App d (6%). Every bit they use comes out of the "
            "game's frame rate.");
  EXPECT_EQ(i.fix,
            "Close them while you play. Videos in a browser, animated wallpapers and recording "
            "overlays are the usual ones.");
  EXPECT_EQ(action_of(i), "end:a|End App a");

  GpuScene one;
  one.laptop();
  one.app("game", "Doom", logic::AppKind::game, "").cpu = 40;
  one.app("chrome", "Google Chrome", logic::AppKind::app, "C:\\chrome.exe");
  one.stats["chrome"].gpu = 6;
  // A single app is named in the title instead of being counted.
  EXPECT_EQ(only(one.issues(), "gpu_hogs").title,
            "Google Chrome is using the graphics card while you play");
  // 4% is below the limit during a game, so the check can say that nothing else uses the card.
  one.stats["chrome"].gpu = 4;
  i = only(one.issues(), "gpu_hogs");
  EXPECT_EQ(to_text(i.level), "good");
  EXPECT_EQ(to_text(i.audience), "gaming");
  EXPECT_EQ(i.title, "Nothing else is using the graphics card while Doom runs");
  EXPECT_EQ(i.detail, "");
  // Without graphics counters every app reads as idle: no claim either way.
  one.sample.adapters.clear();
  EXPECT_TRUE(with_issue_id(one.issues(), "gpu_hogs").empty());

  // No game and nothing busy: no issue at all.
  GpuScene quiet;
  // An untouched scene has no adapter, display or app, so even the checks that report good results
  // have nothing to say.
  EXPECT_TRUE(quiet.issues().empty());
}

TEST(GpuChecks, AVirtualOnlyPcStillGetsTheAppChecks) {
  GpuScene s;
  // The old driver, the crash and the disabled Game Mode would each raise an issue on a real card.
  // Here they are ignored, because the basic display adapter is not a graphics chip to give advice
  // about.
  s.adapter("Microsoft Basic Display Adapter", GpuVendor::other, 0, true).driver_ts =
      kNow - 900 * kDay;
  s.info.crashes = {kNow - 60};
  s.info.setup.game_mode = false;
  s.info.displays.push_back({"", "", 1920, 1080, 60, 60, true});
  s.app("miner", "Miner", logic::AppKind::app, "");
  s.stats["miner"].gpu = 95;
  std::vector<std::string> ids;
  for (const GpuIssue& i : s.issues()) ids.emplace_back(i.id);
  // The two checks that remain depend on apps and displays. The busy app is a warning and the
  // display is fine, hence this order.
  EXPECT_EQ(ids, (std::vector<std::string>{"gpu_hogs", "refresh_rate"}));
}

TEST(GpuChecks, SortedBySeverityKeepingCheckOrder) {
  using enum IssueLevel;
  // The more serious level counts as less, which puts it first when sorting. Equal levels must
  // give false both ways, as a strict ordering requires, and then the order of the checks decides.
  EXPECT_TRUE(severity_less(bad, warn));
  EXPECT_TRUE(severity_less(warn, info));
  EXPECT_TRUE(severity_less(info, good));
  EXPECT_FALSE(severity_less(good, good));
  EXPECT_FALSE(severity_less(warn, warn));

  GpuScene s;
  s.laptop();
  // The warning is on the second adapter and the good result on the first. The expected list has
  // them far apart, so severity outranks the order of the adapters.
  s.info.adapters[1].driver_ts = kNow - 400 * kDay;                // check 1: warn
  s.info.adapters[0].driver_ts = kNow;                             // check 1: good
  s.info.displays.push_back({"", "", 1920, 1080, 60, 144, true});  // check 3: warn
  s.info.setup.game_mode = false;                                  // check 5: warn
  s.info.setup.hags = false;                                       // check 6: info
  std::vector<std::string> got;
  for (const GpuIssue& i : s.issues())
    got.push_back(std::string(to_text(i.level)) + " " + std::string(i.id));
  // Within a level the issues keep the order of the checks: driver_age, refresh_rate and game_mode
  // are all warn and appear as checks 1, 3 and 5. wrong_gpu is the note about two chips, since no
  // game is running.
  EXPECT_EQ(got, (std::vector<std::string>{"warn driver_age", "warn refresh_rate", "warn game_mode",
                                           "info wrong_gpu", "info hags", "good driver_age",
                                           "good driver_crashes", "good power"}));
}

TEST(GpuChecks, JsonForm) {
  GpuIssue plain = new_gpu_issue("hags", IssueLevel::good, Audience::gaming, "On", "");
  // An issue without a button still carries both action keys, as null, so a reader finds the same
  // set of keys in each issue. The exact text also pins down the order of the keys.
  EXPECT_EQ(
      dump_compact(gpu_issue_to_value(plain)),
      R"({"action":null,"action_label":null,"audience":"gaming","detail":"","fix":"","id":"hags","level":"good","title":"On"})");
  GpuIssue acted = with_action(with_fix(plain, "Fix"), "end:k", "End K");
  // with_tool_action replaces the action and label set before, so "end:k" is gone, while the fix
  // added earlier is kept.
  Json v = gpu_issue_to_value(with_tool_action(acted, "tool:x", "Open"));
  EXPECT_EQ(v["action"], "tool:x");
  EXPECT_EQ(v["action_label"], "Open");
  EXPECT_EQ(v["fix"], "Fix");
}

}  // namespace
}  // namespace trovik::gpu
