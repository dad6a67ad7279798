// The record, the severity order, the preparation and checks 1 to 9.
#include "gpu/checks.h"

#include <algorithm>
#include <array>

#include "base/numbers.h"
#include "base/utf8.h"
#include "core/log.h"
#include "gpu/check_context.h"
#include "gpu/focus.h"
#include "gpu/text.h"
#include "logic/classify.h"

namespace trovik::gpu {
namespace {

// Serves both as the look-back for crashes and as the length of a month when an age is put into
// words.
constexpr uint64_t kMonth = 2592000;         // 30 days
constexpr uint64_t kYear = 31536000;         // 365 days
// Counted from the release date. Under this age a driver is reported as recent, and crash advice
// stops suggesting a newer one.
constexpr uint64_t kFreshDriver = 15552000;  // 180 days
// Counted from the day of installation, so an old release put in a few weeks ago still passes as
// up to date.
constexpr uint64_t kFreshInstall = 3888000;  // 45 days
// A game using less of the built-in chip than this is not reported as running on the wrong one.
constexpr float kWrongChipMinGpu = 3;
// Screens whose top rate is lower are never reported as set too slow, whatever the gap.
constexpr uint32_t kFastScreenHz = 75;
constexpr uint32_t kRefreshGap = 10;
// Percent of the card's own memory in use from which vram_full speaks up.
constexpr double kVramFullShare = 90;
// This much shared memory in use on top turns "almost full" into "full" and the level from warn to
// bad.
constexpr uint64_t kSpilledBytes = 1073741824;  // 1 GiB
constexpr size_t kVramHogsNamed = 3;
constexpr size_t kGpuHogsNamed = 4;
// Limits the issues when no focus app is found, where each hog gets an issue of its own.
constexpr size_t kLoneHogIssues = 2;

// Stands in when there is no main card or its vendor has no download page.
constexpr std::string_view kWindowsSupportUrl = "https://support.microsoft.com/windows";

// "once" or "{n} times".
std::string count_words(uint64_t n) { return n == 1 ? "once" : std::to_string(n) + " times"; }

std::string_view file_part(std::string_view path) {
  size_t cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// A zero time stands for no known date. A date in the future gives an age of 0 through
// saturating_sub and so counts as lately.
bool installed_lately(const GpuAdapter& a, uint64_t now) {
  return a.install_ts != 0 && saturating_sub(now, a.install_ts) < kFreshInstall;
}

// Counts whole months of 30 days below a year, then whole years: 200 days give 6 months, 400 days
// "over" 1 year. driver_age_issue calls it from 180 days on, so the month count starts at 6.
std::string age_text(uint64_t age) {
  if (age < kYear) return count_text(age / kMonth, "month");
  return "over " + count_text(age / kYear, "year");
}

// ---- check 1: driver_age ------------------------------------------------------

GpuIssue driver_age_issue(const GpuAdapter& a, uint64_t now) {
  const std::string name = adapter_text(a);
  // A release date ahead of the PC's clock gives age 0 and reads as "today" instead of wrapping to
  // a huge number.
  const uint64_t age = saturating_sub(now, a.driver_ts);
  if (age < kFreshDriver) {
    // Counts full spans of 24 hours, not calendar days: a driver released 30 hours ago is 1 day
    // old and reads "yesterday".
    const uint64_t days = age / kDaySecs;
    const std::string when = days == 0   ? "today"
                             : days == 1 ? "yesterday"
                                         : std::to_string(days) + " days ago";
    return new_gpu_issue("driver_age", IssueLevel::good, Audience::all,
                         "The " + name + " driver is recent", "Released " + when + ".");
  }
  const std::string age_words = age_text(age);
  // Tested before the chip type, so a recent install gives a good result on built-in and separate
  // cards alike, however old the release is.
  if (installed_lately(a, now)) {
    return new_gpu_issue("driver_age", IssueLevel::good, Audience::all,
                         "The " + name + " driver was updated recently",
                         "You installed it " + ago_text(saturating_sub(now, a.install_ts)) +
                             ". It was released " + age_words +
                             " ago, which is normal when it's the newest one for this card.");
  }
  const std::string title = "The " + name + " driver is " + age_words + " old";
  // Built-in chips stop at info and get no download button, as their updates usually come through
  // Windows Update.
  if (a.integrated) {
    return with_fix(
        new_gpu_issue("driver_age", IssueLevel::info, Audience::all, title,
                      "Built-in graphics get fewer updates, and Windows Update usually installs "
                      "them for you."),
        "If games or videos glitch, check Windows Update (including optional updates) or your "
        "laptop or PC maker's support page.");
  }
  GpuIssue issue = with_fix(
      new_gpu_issue("driver_age", IssueLevel::warn, Audience::all, title,
                    "Graphics drivers get speed-ups for new games and fixes for crashes and "
                    "stutter every month or two."),
      "Download the latest driver from the card maker. If you're asked, choose a clean install. "
      "If it says you already have the latest, you're fine: some cards don't get updates often.");
  const std::string_view page = driver_download_url(a.vendor);
  // Without a page for the vendor the warning goes out with its advice but no button.
  if (page.empty()) return issue;
  return with_action(std::move(issue), "url:" + std::string(page), "Get the latest driver");
}

// Gives one issue for each adapter that is not virtual. An adapter with driver_ts 0 is skipped,
// because its age would otherwise come out as the whole of now.
void driver_age(const CheckContext& c, std::vector<GpuIssue>& out) {
  for (const GpuAdapter* a : c.real) {
    if (a->driver_ts != 0) out.push_back(driver_age_issue(*a, c.in.now));
  }
}

// ---- check 2: driver_crashes ----------------------------------------------------

bool driver_is_fresh(const GpuAdapter* main, uint64_t now) {
  // Either a recent release or a recent install will do. Without a main card, or without its
  // driver date, the answer is false and the crash advice names the latest driver.
  return main && main->driver_ts != 0 &&
         (saturating_sub(now, main->driver_ts) < kFreshDriver || installed_lately(*main, now));
}

void driver_crashes(const CheckContext& c, std::vector<GpuIssue>& out) {
  if (c.real.empty()) return;
  const uint64_t now = c.in.now;
  // Two lists are in play: week and the title count from this one, month from the full crash log.
  // The difference between them is what shows that crashes stopped with a driver update.
  const std::vector<uint64_t> recent = recent_driver_crashes(c.in.info, now);
  // Adds to the crash time instead of subtracting from now, and saturates so that a huge time
  // cannot wrap. A crash exactly span ago still counts, and so does one dated after now.
  auto within = [now](uint64_t t, uint64_t span) { return saturating_add(t, span) >= now; };
  const uint64_t week = static_cast<uint64_t>(std::count_if(
      recent.begin(), recent.end(), [&](uint64_t t) { return within(t, kWeekSecs); }));
  const auto& all = c.in.info.crashes;
  const uint64_t month = static_cast<uint64_t>(
      std::count_if(all.begin(), all.end(), [&](uint64_t t) { return within(t, kMonth); }));

  // Nothing recent can mean two things. A month count of 0 means no crashes at all; otherwise the
  // crashes in the log are put down to the driver used before the update.
  if (recent.empty()) {
    if (month == 0) {
      out.push_back(new_gpu_issue("driver_crashes", IssueLevel::good, Audience::all,
                                  "No graphics driver crashes in the last 30 days", ""));
    } else {
      out.push_back(new_gpu_issue("driver_crashes", IssueLevel::good, Audience::all,
                                  "No graphics driver crashes since the last driver update",
                                  "The old driver crashed " + count_words(month) +
                                      " in the last 30 days, before you updated it."));
    }
    return;
  }
  // Three crashes within the week make it bad. Five in the month with two of them this week stay
  // at warn.
  const IssueLevel lvl = recent.size() >= 2 && week >= 3 ? IssueLevel::bad : IssueLevel::warn;
  const std::string this_week = week > 0 ? " (" + count_words(week) + " this week)" : "";
  // The list cannot be empty here, because that case returned above, so there is an element to
  // read. Searching for the maximum means the list need not be in time order.
  const uint64_t latest = *std::max_element(recent.begin(), recent.end());
  GpuIssue issue = new_gpu_issue(
      "driver_crashes", lvl, Audience::all,
      "Your graphics driver crashed " + count_words(recent.size()) + " in the last 30 days",
      "Windows had to restart the graphics driver" + this_week + ", most recently " +
          ago_text(saturating_sub(now, latest)) +
          ". Each time the screen freezes or goes black for a few seconds, and games can crash.");
  // Telling someone with a fresh driver to update would lead nowhere, so this branch points to
  // other causes and has no button.
  if (driver_is_fresh(c.main, now)) {
    out.push_back(with_fix(
        std::move(issue),
        "Your driver is already up to date, so the usual causes are elsewhere: undo any overclock "
        "(including the card maker's tuning app), check the card's temperature in a game, and "
        "make sure your power supply is big enough. A clean reinstall of the same driver can also "
        "help. If it keeps happening, the card itself may be failing."));
    return;
  }
  // c.main can be null even though real has entries to report on, so the vendor is read behind a
  // check.
  std::string_view page = c.main ? driver_download_url(c.main->vendor) : std::string_view();
  if (page.empty()) page = kWindowsSupportUrl;
  out.push_back(with_action(
      with_fix(std::move(issue),
               "Install the latest driver (choose a clean install). Undo any overclock, check the "
               "card's temperature in a game, and make sure your power supply is big enough. If it "
               "keeps happening, the card itself may be failing."),
      "url:" + std::string(page), "Get the latest driver"));
}

// ---- check 3: refresh_rate --------------------------------------------------------

void refresh_rate(const CheckContext& c, std::vector<GpuIssue>& out) {
  const auto& displays = c.in.info.displays;
  for (size_t i = 0; i < displays.size(); ++i) {
    const DisplayInfo& d = displays[i];
    // A rate of 0 means there is no reading to compare, so the display gets no issue. It still
    // uses up its number, and the next one is labelled by its place in the list.
    if (d.hz == 0) continue;
    // A single display needs no number. With several, the label counts from 1 and adds the name.
    const std::string label = displays.size() == 1
                                  ? std::string("Your display")
                                  : "Display " + std::to_string(i + 1) + " (" + d.name + ")";
    const std::string hz = std::to_string(d.hz);
    const std::string max_hz = std::to_string(d.max_hz);
    // Both tests must pass: 60 Hz on a 144 Hz screen warns, while 60 on a 70 Hz screen and 144 on
    // a 150 Hz screen do not. The sum is done in 64 bits so that adding the gap cannot wrap.
    if (d.max_hz >= kFastScreenHz && uint64_t{d.max_hz} >= uint64_t{d.hz} + kRefreshGap) {
      out.push_back(with_tool_action(
          with_fix(new_gpu_issue("refresh_rate", IssueLevel::warn, Audience::gaming,
                                 label + " runs at " + hz + " Hz but can do " + max_hz + " Hz",
                                 "A " + max_hz + " Hz screen is set to " + hz +
                                     " Hz, so games and even the mouse look less smooth than they "
                                     "should. This is one of the most common setup mistakes."),
                   "Settings → System → Display → Advanced display → Choose a refresh rate. If "
                   "the faster rate isn't listed, use a DisplayPort cable (or HDMI 2.0 or newer) "
                   "and plug it into the graphics card, not the motherboard."),
          "tool:display_advanced", "Open display settings"));
    } else {
      out.push_back(new_gpu_issue("refresh_rate", IssueLevel::good, Audience::gaming,
                                  label + " runs at its fastest refresh rate (" + hz + " Hz)", ""));
    }
  }
}

// ---- check 4: wrong_gpu --------------------------------------------------------------

std::optional<GpuIssue> focus_chip_issue(const CheckContext& c, const std::string& main_name) {
  // wrong_gpu calls this only with a focus app set, so the pointer is read unchecked.
  const logic::AppGroup& focus = *c.focus;
  const logic::GroupGpuUsage usage = logic::group_gpu_usage(focus.pids, c.in.sample.procs);
  const GpuAdapter* chip = adapter_by_luid(c.in.info.adapters, usage.luid);
  // When the usage matches no listed adapter, nothing is known about where the game runs, so no
  // issue is made.
  if (!chip) return std::nullopt;
  const std::string chip_name = adapter_text(*chip);
  // Any chip that is not built in is a good result, even if it is not the main card. This comes
  // before the usage limit, so a game idling on such a card is still reported as good.
  if (!chip->integrated) {
    return new_gpu_issue("wrong_gpu", IssueLevel::good, Audience::gaming,
                         focus.name + " is running on your " + chip_name, "");
  }
  // A game on the built-in chip that hardly uses it may not have started drawing yet, so it is
  // left alone.
  if (usage.gpu < kWrongChipMinGpu) return std::nullopt;
  GpuIssue issue = new_gpu_issue("wrong_gpu", IssueLevel::bad, Audience::gaming,
                                 focus.name + " is running on the built-in graphics chip",
                                 "Your " + main_name + " is sitting idle while the game uses " +
                                     chip_name + ", which is several times slower.");
  // A Store app's program file cannot be given a preference by path.
  if (!focus.exe.empty() && lower_ascii(focus.exe).find("\\windowsapps\\") == std::string::npos) {
    // The action carries the full program path, the value the preference is saved under. Games
    // without a usable path take the route through Windows settings below.
    return with_action(
        with_fix(std::move(issue), "Trovik can tell Windows to always run it on the " + main_name +
                                       ". Restart the game afterwards."),
        "gpu_pref:" + focus.exe, "Use the " + main_name);
  }
  return with_tool_action(
      with_fix(std::move(issue), "Settings → System → Display → Graphics → find " + focus.name +
                                     " → Options → High performance. Then restart the game."),
      "tool:graphics_settings", "Open graphics settings");
}

// Used when no focus app is found, so it judges saved settings instead of actual usage. The first
// saved entry with preference 1 whose path looks like a game is reported; further ones wait until
// that one is changed.
GpuIssue saved_pref_issue(const CheckContext& c, const std::string& main_name) {
  const auto& prefs = c.in.info.prefs;
  auto pref = std::find_if(prefs.begin(), prefs.end(), [](const GpuPref& p) {
    return p.pref == 1 && logic::is_game_path(p.exe);
  });
  if (pref == prefs.end()) {
    return new_gpu_issue("wrong_gpu", IssueLevel::info, Audience::gaming,
                         "This PC has two graphics chips",
                         "Games should run on the " + main_name +
                             ". Trovik checks which one a game uses while it's running.");
  }
  return with_action(
      with_fix(
          new_gpu_issue(
              "wrong_gpu", IssueLevel::warn, Audience::gaming,
              std::string(file_part(pref->exe)) + " is set to use the power-saving graphics chip",
              "Windows will run it on the built-in chip instead of your " + main_name + "."),
          "Trovik can switch it to High performance."),
      "gpu_pref:" + pref->exe, "Switch to High performance");
}

void wrong_gpu(const CheckContext& c, std::vector<GpuIssue>& out) {
  // With one chip there is nothing to choose between, and without a main card there is no name to
  // recommend.
  if (!c.two_chips || !c.main) return;
  const std::string main_name = adapter_text(*c.main);
  if (!c.focus) {
    out.push_back(saved_pref_issue(c, main_name));
  } else if (auto issue = focus_chip_issue(c, main_name)) {
    // An empty result means there was no clear answer, and the check then stays silent instead of
    // reporting good.
    out.push_back(std::move(*issue));
  }
}

// ---- checks 5 to 7: game_mode, hags, power ---------------------------------------------

void game_mode(const CheckContext& c, std::vector<GpuIssue>& out) {
  // This check and the next two describe settings that matter to a graphics card, so a PC with
  // virtual adapters alone gets none of them.
  if (c.real.empty()) return;
  if (c.in.info.setup.game_mode) {
    out.push_back(
        new_gpu_issue("game_mode", IssueLevel::good, Audience::gaming, "Game Mode is on", ""));
    return;
  }
  out.push_back(with_tool_action(
      new_gpu_issue("game_mode", IssueLevel::warn, Audience::gaming, "Game Mode is off",
                    "Game Mode stops Windows Update and background tasks from interrupting games."),
      "tool:game_mode", "Open Game Mode settings"));
}

void hags(const CheckContext& c, std::vector<GpuIssue>& out) {
  const std::optional<bool> hags = c.in.info.setup.hags;
  // An empty value means the setting could not be told, which differs from off: it yields no
  // issue, while off yields an info.
  if (c.real.empty() || !hags) return;
  if (*hags) {
    out.push_back(new_gpu_issue("hags", IssueLevel::good, Audience::gaming,
                                "Hardware-accelerated GPU scheduling is on", ""));
    return;
  }
  out.push_back(with_tool_action(
      with_fix(new_gpu_issue("hags", IssueLevel::info, Audience::gaming,
                             "Hardware-accelerated GPU scheduling is off",
                             "On recent NVIDIA, AMD and Intel cards it can lower input lag, and "
                             "NVIDIA's frame generation needs it."),
               "Settings → System → Display → Graphics → Change default graphics settings. "
               "Restart the PC after changing it."),
      "tool:graphics_settings", "Open graphics settings"));
}

void power(const CheckContext& c, std::vector<GpuIssue>& out) {
  if (c.real.empty()) return;
  const GraphicsSetup& s = c.in.info.setup;
  // Goes before the battery test, so a laptop that is on battery and saving power gets the
  // warning, which it can act on in settings, and not the battery note as well.
  if (s.power_saver) {
    const std::string what =
        s.power_plan.empty() ? "This power setting" : "The \"" + s.power_plan + "\" setting";
    out.push_back(with_tool_action(
        with_fix(new_gpu_issue(
                     "power", IssueLevel::warn, Audience::gaming, "Windows is set to save power",
                     what + " slows the processor and graphics card down to save energy."),
                 "Settings → System → Power & battery → Power mode → Best performance (or "
                 "Balanced)."),
        "tool:power_settings", "Open power settings"));
  } else if (s.has_battery && s.on_battery && c.main && !c.main->integrated) {
    // Reached only when the main card is a separate one, since the note is about such cards being
    // held back on battery.
    out.push_back(new_gpu_issue("power", IssueLevel::info, Audience::gaming, "Running on battery",
                                "Most gaming laptops hold the graphics card back by half or more "
                                "on battery. Plug in to play."));
  } else {
    out.push_back(new_gpu_issue(
        "power", IssueLevel::good, Audience::gaming,
        "Power mode: " + (s.power_plan.empty() ? std::string("not limiting") : s.power_plan), ""));
  }
}

// ---- check 8: vram_full ----------------------------------------------------------------

std::string other_vram_holders(const CheckContext& c, const GpuAdapter& a) {
  // Stays empty without a focus app. Otherwise it is a view of the key that the focus app holds,
  // not a copy.
  std::optional<std::string_view> focus_key;
  if (c.focus) focus_key = c.focus->key;
  const auto hogs = find_gpu_hogs(c.in.groups, a.luid, c.in.sample, focus_key);
  if (hogs.empty()) return {};
  std::string list;
  // Names the first three at most, in the order find_gpu_hogs returned them.
  for (size_t i = 0; i < hogs.size() && i < kVramHogsNamed; ++i) {
    if (i > 0) list += ", ";
    list += hogs[i].app->name + " (" + core::format_bytes(hogs[i].bytes) + ")";
  }
  // Starts with a space because the caller appends it straight after a finished sentence. With no
  // other apps the empty string leaves that sentence as it is.
  return " Other apps holding graphics memory: " + list + ".";
}

void vram_full(const CheckContext& c, std::vector<GpuIssue>& out) {
  for (const GpuAdapter* a : c.real) {
    const logic::AdapterUsage* use = find_adapter_usage(c.in.sample.adapters, a->luid);
    // Built-in chips are skipped because they work out of system memory, and an adapter of unknown
    // size because the share below would divide by zero.
    if (!use || a->integrated || a->vram == 0) continue;
    // Of 8 GiB, 7 GiB in use is 87.5% and passes without an issue, while 7.4 GiB is 92.5% and is
    // reported.
    const double share = static_cast<double>(use->dedicated) / static_cast<double>(a->vram) * 100.0;
    if (share < kVramFullShare) continue;
    const std::string name = adapter_text(*a);
    const std::string used = core::format_bytes(use->dedicated);
    const std::string vram = core::format_bytes(a->vram);
    const std::string extra = other_vram_holders(c, *a);
    // Nearly full memory alone slows nothing down yet; what has moved to system memory does, which
    // is why the amount spilled picks the level.
    if (use->shared >= kSpilledBytes) {
      out.push_back(with_fix(
          new_gpu_issue(
              "vram_full", IssueLevel::bad, Audience::all, "Graphics memory is full on the " + name,
              used + " of " + vram + " is in use, and " + core::format_bytes(use->shared) +
                  " has spilled into system memory, which is much slower. That causes "
                  "stutter and blurry textures that load late."),
          "Lower texture quality or resolution in the game, or close other apps using the "
          "graphics card." +
              extra));
    } else {
      out.push_back(with_fix(new_gpu_issue("vram_full", IssueLevel::warn, Audience::all,
                                           "Graphics memory is almost full on the " + name,
                                           used + " of " + vram + " is in use."),
                             "If games stutter or exports fail, lower texture quality or close "
                             "other apps using the graphics card." +
                                 extra));
    }
  }
}

// ---- check 9: gpu_hogs ---------------------------------------------------------------

GpuIssue end_action(GpuIssue issue, const logic::AppGroup& app) {
  // The key after "end:" identifies the app to end; the name appears on the button alone.
  return with_action(std::move(issue), "end:" + app.key, "End " + app.name);
}

void gpu_hogs(const CheckContext& c, std::vector<GpuIssue>& out) {
  // The walk keeps its place between calls, and next_gpu_hog is asked again until it returns null.
  // The list is gathered first because the texts below need the total.
  GpuHogWalk walk{c.in.groups, c.in.own_pid, c.focus, c.in.stats};
  std::vector<const logic::AppGroup*> hogs;
  while (const logic::AppGroup* hog = next_gpu_hog(walk)) hogs.push_back(hog);
  auto avg = [&](const logic::AppGroup& app) { return pct(app_avg_gpu(c.in.stats, app)); };

  // With no focus app the hogs are judged by themselves: up to two issues for everyone, each with
  // a button that ends its own app. With one, they are merged into a single issue about the game.
  if (!c.focus) {
    for (size_t i = 0; i < hogs.size() && i < kLoneHogIssues; ++i) {
      const logic::AppGroup& app = *hogs[i];
      out.push_back(end_action(
          with_fix(new_gpu_issue("gpu_hogs", IssueLevel::warn, Audience::all,
                                 app.name + " is using " + avg(app) + "% of your graphics card",
                                 "It has kept the graphics card busy for the last few minutes, "
                                 "which uses power, heat and fan noise, and slows down anything "
                                 "else that needs it."),
                   "If you don't need it right now, close it. An app you don't recognise that "
                   "keeps the graphics card busy around the clock can be a crypto miner, so scan "
                   "with Windows Security."),
          app));
    }
    return;
  }
  // "Nothing else" needs figures to stand on: without graphics counters every
  // app reads as idle.
  if (hogs.empty()) {
    if (c.in.sample.adapters.empty()) return;
    out.push_back(new_gpu_issue(
        "gpu_hogs", IssueLevel::good, Audience::gaming,
        "Nothing else is using the graphics card while " + c.focus->name + " runs", ""));
    return;
  }
  // Counts all hogs, while the list below names four at most: with six the title says "6 apps are"
  // and the detail shows the first four.
  const std::string who =
      hogs.size() == 1 ? hogs[0]->name + " is" : std::to_string(hogs.size()) + " apps are";
  std::string list;
  for (size_t i = 0; i < hogs.size() && i < kGpuHogsNamed; ++i) {
    if (i > 0) list += ", ";
    list += hogs[i]->name + " (" + avg(*hogs[i]) + "%)";
  }
  // One issue holds one action, so the button ends the first hog and the text asks the user to
  // close the rest.
  out.push_back(end_action(
      with_fix(new_gpu_issue("gpu_hogs", IssueLevel::warn, Audience::gaming,
                             who + " using the graphics card while you play",
                             list + ". Every bit they use comes out of the game's frame rate."),
               "Close them while you play. Videos in a browser, animated wallpapers and recording "
               "overlays are the usual ones."),
      *hogs[0]));
}

using Check = void (*)(const CheckContext&, std::vector<GpuIssue>&);

// Checks 1 to 9, in the order their issues are listed before the sort.
constexpr std::array<Check, 9> kChecks = {driver_age, driver_crashes, refresh_rate,
                                          wrong_gpu,  game_mode,      hags,
                                          power,      vram_full,      gpu_hogs};

// Fills the context once for all checks. It keeps a reference to the inputs and pointers to their
// adapters, so the inputs must stay alive and unchanged until the last check has run.
CheckContext prepare(const GpuCheckInputs& in) {
  CheckContext c{in};
  c.main = main_gpu(in.info.adapters);
  for (const GpuAdapter& a : in.info.adapters) {
    if (!is_virtual_adapter(a.name)) c.real.push_back(&a);
  }
  c.vendor = c.main ? c.main->vendor : GpuVendor::other;
  // Both searches run over real, so a virtual adapter cannot make a PC look as if it had two
  // chips. With no real adapter both are false.
  const bool built_in =
      std::any_of(c.real.begin(), c.real.end(), [](const GpuAdapter* a) { return a->integrated; });
  const bool discrete =
      std::any_of(c.real.begin(), c.real.end(), [](const GpuAdapter* a) { return !a->integrated; });
  c.two_chips = built_in && discrete;
  // Null when no app qualifies, which sends wrong_gpu and gpu_hogs down their other branches.
  c.focus = find_focus_app(in.groups);
  return c;
}

// Lower numbers sort first. The levels are spelled out here so that the order does not depend on
// how the enum is declared.
int severity_rank(IssueLevel level) {
  switch (level) {
    case IssueLevel::bad: return 0;
    case IssueLevel::warn: return 1;
    case IssueLevel::info: return 2;
    case IssueLevel::good: break;
  }
  return 3;
}

}  // namespace

// The words go into the JSON as "level", so changing one changes what its readers see. The switch
// has no default, which lets a compiler warn about a new level; the last return covers values
// outside the enum.
std::string_view to_text(IssueLevel level) {
  switch (level) {
    case IssueLevel::good: return "good";
    case IssueLevel::info: return "info";
    case IssueLevel::warn: return "warn";
    case IssueLevel::bad: return "bad";
  }
  return "good";
}

// Written as "audience" in the JSON. A value outside the enum reads as "all", so the issue is not
// tied to one group of users.
std::string_view to_text(Audience audience) {
  switch (audience) {
    case Audience::all: return "all";
    case Audience::gaming: return "gaming";
    case Audience::creating: return "creating";
    case Audience::ai: return "ai";
  }
  return "all";
}

// Kept outside the unnamed namespace because check_context.h offers it to the other check sources,
// so all checks print a card's name alike.
std::string adapter_text(const GpuAdapter& adapter) { return clean_hw_name(adapter.name); }

GpuIssue new_gpu_issue(std::string_view id, IssueLevel level, Audience audience, std::string title,
                       std::string detail) {
  // The values are matched to the fields by position, so a field added to or moved within GpuIssue
  // must be followed here. The last three, fix, action and label, start empty.
  return GpuIssue{id, level, audience, std::move(title), std::move(detail), {}, {}, {}};
}

// Takes the issue by value and hands it back, so calls can be nested around new_gpu_issue. A named
// issue should be moved in to avoid copying its strings, and a second call replaces the first
// text.
GpuIssue with_fix(GpuIssue issue, std::string fix) {
  issue.fix = std::move(fix);
  return issue;
}

GpuIssue with_action(GpuIssue issue, std::string action, std::string label) {
  issue.action = std::move(action);
  issue.action_label = std::move(label);
  return issue;
}

// Lets callers pass plain literals for actions that are fixed, where with_action suits those built
// from a path or key.
GpuIssue with_tool_action(GpuIssue issue, std::string_view action, std::string_view label) {
  return with_action(std::move(issue), std::string(action), std::string(label));
}

// Strictly less, so two issues of one level compare as equal, which the sort needs.
bool severity_less(IssueLevel a, IssueLevel b) { return severity_rank(a) < severity_rank(b); }

// The sort is stable: within a level, issues keep the order in which the checks added them.
void sort_gpu_issues(std::vector<GpuIssue>& issues) {
  std::stable_sort(issues.begin(), issues.end(), [](const GpuIssue& a, const GpuIssue& b) {
    return severity_less(a.level, b.level);
  });
}

std::vector<GpuIssue> build_gpu_issues(const GpuCheckInputs& inputs) {
  const CheckContext c = prepare(inputs);
  std::vector<GpuIssue> issues;
  // The creating checks must come after these, since their place in the list is also their place
  // among issues of the same level.
  for (Check check : kChecks) check(c, issues);
  add_creating_checks(c, issues);
  if (issues.size() >= 2) sort_gpu_issues(issues);
  return issues;
}

Json gpu_issue_to_value(const GpuIssue& issue) {
  // A missing action becomes null, so a reader can tell it from text. An issue without a fix, in
  // contrast, gives an empty string.
  auto optional_text = [](const std::optional<std::string>& v) {
    return v ? Json(lossy_utf8(*v)) : Json(nullptr);
  };
  // Names, paths and keys from the system can end up in these texts, so they pass through
  // lossy_utf8, the action included. The id and the two enum words are fixed in the code and go in
  // as they are.
  return Json{
      {"action", optional_text(issue.action)}, {"action_label", optional_text(issue.action_label)},
      {"audience", to_text(issue.audience)},   {"detail", lossy_utf8(issue.detail)},
      {"fix", lossy_utf8(issue.fix)},          {"id", issue.id},
      {"level", to_text(issue.level)},         {"title", lossy_utf8(issue.title)}};
}

}  // namespace trovik::gpu
