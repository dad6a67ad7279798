/*
 * Exercises the state file from its text form to its life on disk. The first tests pass strings
 * through state_to_text and state_from_text to pin exact round trips and the strict reading rules.
 * The later ones open a DataFolder, put something in place of data.json, and call load_state and
 * then save_state, since a save must first move an unusable file aside. Tests that inspect the log
 * open it before these calls and close it before reading it. The POSIX part runs some steps as
 * other users to check ownership, links and leftover temporaries.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <thread>

#include "app_state.h"
#include "common/child_process.h"
#include "common/test_support.h"
#include "core/log.h"
#include "store/app_registry.h"
#include "store/changes.h"
#include "store/state.h"
#include "store/store_test_support.h"

namespace trovik::store {
namespace {

namespace fs = std::filesystem;

using test::DataFolder;
using test::fixture;
using test::read_file;
using test::write_file;

// Puts all opening brackets before all closing ones, so 3 gives "[[[]]]" and the nesting depth
// equals levels.
std::string nested_arrays(int levels) {
  return std::string(static_cast<size_t>(levels), '[') +
         std::string(static_cast<size_t>(levels), ']');
}

// Sorted because a directory iterator gives no fixed order. Comparing the whole list also reveals
// temporaries or .bad files that should not be there.
std::vector<std::string> folder_entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// ---- text form ---------------------------------------------------------------

TEST(StateText, FreshStartWritesTheDefaultFile) {
  DataFolder folder;
  Saved saved = load_state();
  EXPECT_EQ(saved.version, 2u);
  EXPECT_EQ(saved.settings, default_settings());
  AppState state;
  *state.settings->lock() = saved.settings;
  save_state(state);
  // The comparison is byte for byte, so a new default or a change in the writer's layout needs a
  // matching change in the fixture.
  EXPECT_EQ(read_file(folder.data() / "data.json"), read_file(fixture("store/default.json")));
}

TEST(StateText, FullFileSurvivesLoadAndSaveByteForByte) {
  std::string text = read_file(fixture("store/full.json"));
  ASSERT_FALSE(text.empty());
  auto parsed = state_from_text(text);
  ASSERT_TRUE(parsed) << parsed.error();
  // Comparing texts catches what comparing fields would miss, such as a different key order,
  // number format or escape.
  EXPECT_EQ(state_to_text(*parsed), text);

  const Saved& s = *parsed;
  EXPECT_EQ(s.settings.window_mode, "Maximized");  // kept as read
  // Reading applies no limits. The 0 stays in the file and is raised only when the settings are
  // applied.
  EXPECT_EQ(s.settings.interval_secs, 0u);
  ASSERT_EQ(s.minutes.size(), 2u);
  EXPECT_EQ(s.minutes[0].cpu, 12.3f);
  EXPECT_EQ(s.minutes[1].cpu_max, std::numeric_limits<float>::max());
  // -0.0 compares equal to 0.0, so the sign bit is tested instead.
  EXPECT_TRUE(std::signbit(s.minutes[1].gpu));
  ASSERT_EQ(s.episodes.size(), 2u);
  EXPECT_EQ(s.episodes[0].game, "Some \"Game\"");
  // This is 2 to the power 33, which a 32-bit field could not hold.
  EXPECT_EQ(s.episodes[0].culprits[0].mem_peak, 8589934592u);
  EXPECT_EQ(s.episodes[1].game, std::nullopt);
  ASSERT_EQ(s.changes.size(), 3u);
  // The hex escape ends at the space after it; a hex digit in that place would become part of the
  // escape.
  EXPECT_EQ(s.changes[1].title, "Ended line\nbreak\ttab\x01 back\\slash");
  // The largest uint64_t survives only when it is parsed as an integer, because a double would
  // round it up to 2 to the power 64.
  EXPECT_EQ(s.changes[2].id, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(s.notes.last_update_check, std::numeric_limits<uint64_t>::max());

  // The same through the file: save_state of these members writes the same
  // settings, changes and notes.
  DataFolder folder;
  AppState state;
  *state.settings->lock() = s.settings;
  *state.changes->lock() = s.changes;
  *state.notes->lock() = s.notes;
  save_state(state);
  Saved reloaded = load_state();
  EXPECT_EQ(reloaded.settings, s.settings);
  EXPECT_EQ(reloaded.changes, s.changes);
  EXPECT_EQ(reloaded.notes, s.notes);
}

TEST(StateText, FloatsAreShortestInTheFileAndExactInAnswers) {
  struct Case {
    float value;
    const char* file_text;
  };
  // The file holds the shortest text that reads back as the same float. Whole numbers keep a ".0",
  // which marks them as floats, and exponents have at least two digits, as in "1e-07".
  const Case cases[] = {
      {12.3f, "12.3"},   {3.0f, "3.0"},    {12.5f, "12.5"},
      {0.1f, "0.1"},     {1e20f, "1e+20"}, {-0.0f, "-0.0"},
      {100.0f, "100.0"}, {1e-7f, "1e-07"}, {16777216.0f, "16777216.0"},
  };
  for (const auto& c : cases) {
    Saved saved;
    saved.minutes.push_back({.ts = 60, .cpu = c.value});
    std::string text = state_to_text(saved);
    // The comma in the search marks the end of the number, so "3.0" cannot match the start of a
    // longer one.
    EXPECT_NE(text.find(std::string("\"cpu\":") + c.file_text + ","), std::string::npos)
        << c.file_text << " in " << text;
  }
  std::vector<Minute> minutes{
      {.ts = 60, .cpu = 12.3f, .mem = 0.1f, .cpu_max = 3.0f, .gpu = std::nanf("")}};
  // Answers widen the float to a double and print that exactly, so 12.3f shows as
  // 12.300000190734863. NaN becomes null here, whereas the file gets 0.0.
  EXPECT_EQ(
      dump_compact(minutes_to_value(minutes)),
      R"([{"cpu":12.300000190734863,"cpu_max":3.0,"gpu":null,"mem":0.10000000149011612,"ts":60}])");
}

TEST(StateText, EveryFiniteFloatReadsBackBitForBit) {
  // The fixed seed gives the same sequence on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  Saved saved;
  for (int i = 0; i < 20000; ++i) {
    uint32_t bits = static_cast<uint32_t>(rng());
    float f;
    // Copying the bits turns any 32-bit pattern into a float, which covers both signs, tiny
    // subnormal values and the whole exponent range. A pointer cast would break the aliasing
    // rules.
    std::memcpy(&f, &bits, sizeof f);
    // Patterns for infinity and NaN are left out because the writer replaces them with 0.0. The
    // list therefore ends up shorter than 20000, and the later checks use its real size.
    if (!std::isfinite(f)) continue;
    saved.minutes.push_back({.ts = static_cast<uint64_t>(i), .cpu = f});
  }
  auto back = state_from_text(state_to_text(saved));
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->minutes.size(), saved.minutes.size());
  for (size_t i = 0; i < saved.minutes.size(); ++i) {
    // Comparing bytes rather than values also tells -0.0 from 0.0.
    ASSERT_EQ(std::memcmp(&back->minutes[i].cpu, &saved.minutes[i].cpu, sizeof(float)), 0)
        << saved.minutes[i].cpu;
  }
}

// A value that is not finite must never make the next start lose the file.
TEST(StateText, ValuesThatAreNotFiniteStillGiveAReadableFile) {
  Saved saved;
  float inf = std::numeric_limits<float>::infinity();
  saved.minutes.push_back(
      {.ts = 60, .cpu = std::nanf(""), .mem = inf, .cpu_max = -inf, .gpu = 1.0f});
  Episode e;
  e.avg_cpu = std::nanf("");
  e.culprits.push_back(Culprit{"k", "n", "app", inf});
  saved.episodes.push_back(e);
  std::string text = state_to_text(saved);
  // The reader refuses null for a float and with it the whole file, so a single NaN written as
  // null would cost the user everything in it.
  EXPECT_EQ(text.find("null,"), std::string::npos);
  EXPECT_NE(text.find(R"({"ts":60,"cpu":0.0,"mem":0.0,"cpu_max":0.0,"gpu":1.0})"),
            std::string::npos);
  EXPECT_TRUE(state_from_text(text)) << text;
}

TEST(StateText, BadUtf8InTextsStillGivesAReadableFile) {
  Saved saved;
  saved.changes.push_back(
      Change{1, 1, "recycle", "Moved \xff\xfe to the Recycle Bin", Json(nullptr)});
  auto back = state_from_text(state_to_text(saved));
  ASSERT_TRUE(back) << back.error();
  // Each invalid byte becomes one U+FFFD, whose UTF-8 form is EF BF BD, so two bad bytes give two
  // of them. Left as they were, they would make the reader refuse the file.
  EXPECT_EQ(back->changes[0].title, "Moved \xEF\xBF\xBD\xEF\xBF\xBD to the Recycle Bin");
}

TEST(StateText, UndoKeysAreWrittenInByteOrder) {
  Saved saved;
  Json undo = Json::object();
  // Added with "sub" first, so a writer that kept the order of insertion would fail the check.
  undo["sub"] = "Run";
  undo["root"] = "HKCU:";
  saved.changes.push_back(Change{1, 1, "startup", "t", undo});
  EXPECT_NE(state_to_text(saved).find(R"("undo":{"root":"HKCU:","sub":"Run"})"), std::string::npos);
}

TEST(StateText, AnswersListKeysInByteOrder) {
  // The floats 1 to 4 are all different, so a mix-up between the average and the peaks would show
  // in the text.
  Episode e{10, 20, "cpu", 1, 2, 3, 4, {Culprit{"k", "n", "game", 0.5f, 1, 7, 0}}, "n"};
  EXPECT_EQ(dump_compact(episode_to_value(e)),
            R"({"avg_cpu":1.0,"culprits":[{"cpu_avg":0.5,"cpu_peak":1.0,"gpu_avg":0.0,"key":"k",)"
            R"("kind":"game","mem_peak":7,"name":"n"}],"end":20,"game":"n","peak_cpu":2.0,)"
            R"("peak_gpu":4.0,"peak_mem":3.0,"reason":"cpu","start":10})");
  e.game.reset();
  e.culprits.clear();
  Json v = episodes_to_value({e});
  // An absent game is given as null and an empty culprit list as an empty array; neither key is
  // dropped.
  EXPECT_TRUE(v[0]["game"].is_null());
  EXPECT_EQ(v[0]["culprits"], Json::array());
}

// ---- reading rules -----------------------------------------------------------

TEST(StateReader, RefusesWhatBreaksARule) {
  // The types fit the eighteen settings position by position, so the nineteenth value is the only
  // thing wrong.
  std::string nineteen =
      "[true,true,true,\"x\",1,true,\"x\",true,\"x\",1,1,1,true,1,true,true,true,true,true]";
  // One broken rule anywhere refuses the whole text; no partly filled state comes back. The
  // overflow cases sit exactly one past the range: 4294967296 is 2 to the power 32 and
  // 18446744073709551616 is 2 to the power 64. Over-long arrays have one value more than the
  // record has fields, such as six for a minute's five.
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"blanks only", " \r\n\t "},
      {"byte-order mark", "\xEF\xBB\xBF{}"},
      {"text after the root", "{} x"},
      {"a second root", "{}{}"},
      {"null root", "null"},
      {"number root", "2"},
      {"comment", "{/* c */}"},
      {"trailing comma", R"({"version":2,})"},
      {"single quotes", "{'version':2}"},
      {"bad UTF-8 in a string", "{\"x\":\"\xff\"}"},
      {"key twice at the root", R"({"minutes":[],"minutes":[]})"},
      {"key twice in a minute", R"({"minutes":[{"ts":60,"ts":120}]})"},
      {"key twice in settings", R"({"settings":{"alerts":true,"alerts":true}})"},
      {"key twice in an undo", R"({"changes":[{"undo":{"a":1,"a":1}}]})"},
      {"3.0 for an integer", R"({"version":3.0})"},
      {"3e0 for an integer", R"({"version":3e0})"},
      {"negative integer", R"({"version":-1})"},
      {"string for an integer", R"({"version":"2"})"},
      {"null for an integer", R"({"version":null})"},
      {"u32 overflow", R"({"version":4294967296})"},
      {"u64 overflow", R"({"notes":{"last_weekly":18446744073709551616}})"},
      {"1.0 for ts", R"({"minutes":[{"ts":1.0}]})"},
      {"negative ts", R"({"minutes":[{"ts":-5}]})"},
      {"null for a float", R"({"minutes":[{"cpu":null}]})"},
      {"string for a float", R"({"minutes":[{"cpu":"12"}]})"},
      {"number for a bool", R"({"settings":{"alerts":1}})"},
      {"null for a text", R"({"settings":{"theme":null}})"},
      {"3.0 in settings", R"({"settings":{"interval_secs":3.0}})"},
      {"number for game", R"({"episodes":[{"game":5}]})"},
      {"string for undone", R"({"changes":[{"undone":"false"}]})"},
      {"null culprits", R"({"episodes":[{"culprits":null}]})"},
      {"object for a list", R"({"minutes":{}})"},
      {"number in a list", R"({"minutes":[5]})"},
      {"null in a list", R"({"minutes":[null]})"},
      {"null record", R"({"settings":null})"},
      {"string record", R"({"notes":"x"})"},
      {"over-long minute", R"({"minutes":[[1,2,3,4,5,6]]})"},
      {"over-long notes", R"({"notes":[1,2,3]})"},
      {"over-long root", R"([2,{},[],[],[],{},1])"},
      {"nineteen settings", "{\"settings\":" + nineteen + "}"},
      {"nesting at level 128", "{\"x\":" + nested_arrays(127) + "}"},
      {"deep nesting", nested_arrays(200000)},
  };
  // The nesting case counts the outer object as level 1, so 127 arrays inside it reach level 128
  // and are refused. The text with 200000 levels must also end in a refusal, which means the depth
  // has to be checked while parsing.
  for (const auto& [name, text] : cases) {
    EXPECT_FALSE(state_from_text(text)) << name;
  }
}

TEST(StateReader, LenientAboutShape) {
  // A refused text is reported with its error and replaced by an empty Saved, so the test goes on
  // without reading a value that is not there.
  auto read = [](const std::string& text) {
    auto r = state_from_text(text);
    EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error());
    return r ? *r : Saved{};
  };
  EXPECT_EQ(read("{}"), Saved{});
  EXPECT_EQ(read("[]"), Saved{});
  EXPECT_EQ(read(" \r\n\t{}\n "), Saved{});

  // Unknown keys are skipped at every level along with whatever they hold. "extra" even appears
  // twice at the root, which is allowed for an unknown key but refused for a known one such as
  // "minutes". The whole number 1 is accepted for the float cpu_avg.
  Saved s =
      read(R"({"extra":{"deep":[{"a":[1,{"b":null}]}],"extra":1},"version":2,)"
           R"("episodes":[{"culprits":[{"key":"k","more":{"x":[true]},"cpu_avg":1}]}],"extra":7})");
  EXPECT_EQ(s.version, 2u);
  ASSERT_EQ(s.episodes.size(), 1u);
  EXPECT_EQ(s.episodes[0].culprits.at(0).key, "k");
  EXPECT_EQ(s.episodes[0].culprits[0].cpu_avg, 1.0f);
  EXPECT_EQ(s.episodes[0].game, std::nullopt);

  // A record may be an array in field order. A short one is filled from the front: 120, 12.5 and
  // 40 become ts, cpu and mem, and the rest stay 0.
  s = read(R"({"minutes":[[120,12.5,40]]})");
  ASSERT_EQ(s.minutes.size(), 1u);
  EXPECT_EQ(s.minutes[0],
            (Minute{.ts = 120, .cpu = 12.5f, .mem = 40.0f, .cpu_max = 0.0f, .gpu = 0.0f}));

  s = read(R"({"minutes":[{"cpu":12}],"episodes":[{"game":null},{}]})");
  EXPECT_EQ(s.minutes[0].cpu, 12.0f);
  EXPECT_EQ(s.episodes[0].game, std::nullopt);
  EXPECT_TRUE(s.episodes[1].culprits.empty());

  // Both integers are the largest their types hold. The notes array fills just last_weekly, and
  // the change stops after undo, so undone stays false.
  s = read(
      R"({"version":4294967295,"notes":[1],"changes":[[18446744073709551615,5,"k","t",{"z":[]}]]})");
  EXPECT_EQ(s.version, 4294967295u);
  EXPECT_EQ(s.notes.last_weekly, 1u);
  EXPECT_EQ(s.changes.at(0).id, 18446744073709551615u);
  EXPECT_EQ(s.changes[0].undo, (Json{{"z", Json::array()}}));
  EXPECT_FALSE(s.changes[0].undone);

  // Nesting just below the limit is fine, also inside a skipped value.
  read("{\"x\":" + nested_arrays(126) + "}");
  // The root object, the changes array and the change itself are three levels, so 124 arrays reach
  // level 127, the same depth as the line above.
  read(R"({"changes":[{"undo":)" + nested_arrays(124) + "}]}");
}

TEST(StateReader, ManyMinutesAreAllLoaded) {
  Saved saved;
  for (uint64_t i = 0; i < 12000; ++i)
    saved.minutes.push_back({.ts = i * 60, .cpu = 1.5f, .mem = 2, .cpu_max = 3, .gpu = 4});
  auto back = state_from_text(state_to_text(saved));
  ASSERT_TRUE(back);
  // The minutes span more than eight days, and reading drops none of them; the retention limit
  // plays no part here.
  EXPECT_EQ(back->minutes.size(), 12000u);
  EXPECT_EQ(back->minutes.back().ts, 11999u * 60);
}

// ---- loading and migration -----------------------------------------------------

TEST(LoadState, MigratesAndMarksUnusableFiles) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    uint32_t close_quit;  // 1 when close_action stays "quit"
    bool onboarded;
  };
  // Without a file this is a first start, so onboarded stays false. A file that is unusable or
  // older than version 2 sets it to true, even over a stored false. "quit" is kept from version 1
  // on and becomes "minimize" below that. A newer version such as 7 is read like 2 and reported as
  // 2.
  const Case cases[] = {
      {"no file", std::nullopt, 0, false},
      {"empty file", "", 0, true},
      {"blanks", "  \n", 0, true},
      {"byte-order mark", "\xEF\xBB\xBF{\"version\":2}", 0, true},
      {"empty object", "{}", 0, true},
      {"version 0", R"({"version":0,"settings":{"close_action":"quit","onboarded":false}})", 0,
       true},
      {"no version", R"({"settings":{"close_action":"quit"}})", 0, true},
      {"version 1", R"({"version":1,"settings":{"close_action":"quit"}})", 1, true},
      {"version 2", R"({"version":2,"settings":{"close_action":"quit"}})", 1, false},
      {"version 7", R"({"version":7,"settings":{"close_action":"quit","onboarded":false}})", 1,
       false},
  };
  for (const auto& c : cases) {
    // A new folder for each case keeps the file of one case from being loaded by the next.
    DataFolder folder;
    if (c.file) write_file(folder.data() / "data.json", *c.file);
    Saved saved = load_state();
    EXPECT_EQ(saved.version, 2u) << c.name;
    EXPECT_EQ(saved.settings.close_action, c.close_quit ? "quit" : "minimize") << c.name;
    EXPECT_EQ(saved.settings.onboarded, c.onboarded) << c.name;
  }
}

// ---- saving ------------------------------------------------------------------

TEST(SaveState, KeepsAnUnusableFileAsideAndLogsIt) {
  DataFolder folder;
  core::open_log();
  // The null is refused for a float, which makes this well-formed JSON unusable as a state file.
  write_file(folder.data() / "data.json", "{\"version\":2,\"minutes\":[{\"cpu\":null}]}");
  // The plain .bad name is already taken, so the kept file has to move on to .bad.1 and leave this
  // one alone.
  write_file(folder.data() / "data.json.bad", "older");
  Saved saved = load_state();
  EXPECT_TRUE(saved.settings.onboarded);
  AppState state;
  *state.settings->lock() = saved.settings;
  save_state(state);
  // By now data.json is the good file from the first save. If the second save still went by the
  // earlier load, it would move that file aside and data.json.bad.2 would show up in the listing.
  save_state(state);
  core::close_log();
  EXPECT_EQ(read_file(folder.data() / "data.json.bad"), "older");
  EXPECT_EQ(read_file(folder.data() / "data.json.bad.1"),
            "{\"version\":2,\"minutes\":[{\"cpu\":null}]}");
  EXPECT_TRUE(state_from_text(read_file(folder.data() / "data.json")));
  EXPECT_EQ(folder_entries(folder.data()),
            (std::vector<std::string>{"data.json", "data.json.bad", "data.json.bad.1", "logs"}));
  const std::string log = read_file(folder.logs() / "trovik.log");
  EXPECT_NE(
      log.find(
          " ERROR Couldn't use data.json (wrong type for \"cpu\"); kept it as data.json.bad.1\n"),
      std::string::npos)
      << log;
}

#ifndef _WIN32
// The log says why a file could not be used.
TEST(SaveState, TheLogSaysWhyTheFileWasKeptAside) {
  // The link points at a name that does not exist, so the reason in the log has to come from
  // looking at the link itself and not from following it.
  const struct {
    const char* why;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"it is a link", [](const fs::path& at) { fs::create_symlink("elsewhere.json", at); }},
      {"it is not a file", [](const fs::path& at) { fs::create_directory(at); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    DataFolder folder;
    core::open_log();
    c.make(folder.data() / "data.json");
    (void)load_state();
    save_state(AppState{});
    core::close_log();
    const std::string log = read_file(folder.logs() / "trovik.log");
    EXPECT_NE(log.find(" ERROR Couldn't use data.json (" + std::string(c.why) +
                       "); kept it as data.json.bad\n"),
              std::string::npos)
        << log;
  }
}
#endif

TEST(SaveState, NeverMovesAUsableOrMissingFile) {
  for (bool present : {true, false}) {
    DataFolder folder;
    if (present)
      write_file(folder.data() / "data.json", R"({"version":2,"settings":{"theme":"dark"}})");
    Saved saved = load_state();
    AppState state;
    *state.settings->lock() = saved.settings;
    save_state(state);
    // The list has no .bad entry in either round: a usable file is replaced in place, and with no
    // file there is nothing to keep.
    EXPECT_EQ(folder_entries(folder.data()), (std::vector<std::string>{"data.json"}));
    EXPECT_EQ(load_state().settings.theme, present ? "dark" : "system");
  }
}

// Another instance may have saved a good file since this one read a bad one.
TEST(SaveState, LeavesAFileThatBecameUsable) {
  DataFolder folder;
  write_file(folder.data() / "data.json", "{");
  Saved saved = load_state();
  EXPECT_TRUE(saved.settings.onboarded);
  write_file(folder.data() / "data.json", R"({"version":2,"settings":{"theme":"dark"}})");
  // The save must look at the file as it is now and not rely on what the load found. The file has
  // become usable, so no .bad copy appears.
  save_state(AppState{});
  EXPECT_EQ(folder_entries(folder.data()), (std::vector<std::string>{"data.json"}));
}

TEST(SaveState, KeepsAsideWhatCannotBeReadAtAll) {
  DataFolder folder;
  // A folder that is not empty can be neither read as a file nor replaced by one, so it has to be
  // moved aside whole, with its contents.
  fs::create_directories(folder.data() / "data.json" / "inside");
  Saved saved = load_state();
  save_state(AppState{});
  EXPECT_TRUE(fs::is_directory(folder.data() / "data.json.bad" / "inside"));
  EXPECT_TRUE(fs::is_regular_file(folder.data() / "data.json"));
  EXPECT_EQ(saved.settings.close_action, "minimize");
}

TEST(SaveState, ConcurrentSavesNeverTearTheFile) {
  DataFolder folder;
  AppState state;
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!stop) {
      std::string text = read_file(folder.data() / "data.json");
      // An empty result is not counted, because there is no file to read before the first save.
      // Any other text must parse, so a half-written file would raise the count.
      if (!text.empty() && !state_from_text(text)) ++bad;
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 6; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        // Of 40 turns, the 10 divisible by 4 record a change. Six threads make 60, well under the
        // cap of 200, so a lost update shows up as a smaller number at the end.
        if (i % 4 == 0) {
          record_change(state, ChangeKind::cleanup,
                        "t" + std::to_string(t) + "-" + std::to_string(i), nullptr);
        } else {
          // The lock is a temporary that is released at the end of this statement, before
          // save_state reads the same notes.
          state.notes->lock()->last_weekly = static_cast<uint64_t>(t * 1000 + i);
          save_state(state);
        }
      }
    });
  }
  for (auto& w : writers) w.join();
  // Set only after the writers have finished, so the reader overlaps with all of their saves.
  stop = true;
  reader.join();
  EXPECT_EQ(bad, 0);
  // On Windows a save can fail while a reader has the file open; one more
  // save after the reader has stopped writes the final state.
  save_state(state);
  Saved last = load_state();
  EXPECT_EQ(last.changes.size(), 60u);
  EXPECT_EQ(folder_entries(folder.data()), (std::vector<std::string>{"data.json"}));
}

TEST(SaveState, LandsOnceAReaderLetsGoOfTheFile) {
  DataFolder folder;
  AppState state;
  save_state(state);
  // An open stream shares reading and writing but not deleting: Windows
  // refuses to replace the file while it is open.
  auto reader = std::make_unique<std::ifstream>(folder.data() / "data.json", std::ios::binary);
  ASSERT_TRUE(*reader);
  // The stream is closed 300 ms after this thread starts, so on Windows the save has to keep
  // trying at least that long. Elsewhere a file can be replaced while it is open, and the save
  // succeeds at once.
  std::thread closer([&reader] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    reader.reset();
  });
  state.notes->lock()->last_weekly = 4242;
  save_state(state);
  // The thread uses the local reader by reference, so it must end before the test returns.
  closer.join();
  EXPECT_EQ(load_state().notes.last_weekly, 4242u);
  EXPECT_EQ(folder_entries(folder.data()), (std::vector<std::string>{"data.json"}));
}

#ifndef _WIN32
TEST(SaveState, AFolderThatCannotBeWrittenLeavesEverythingAsItWas) {
  DataFolder folder;
  // Group and others may read and enter but not write, so the code run without privileges can
  // reach the files below.
  const auto readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(folder.root(), readable);
  write_file(folder.data() / "data.json", "not json");
  fs::permissions(folder.data() / "data.json", readable);
  std::string before = read_file(folder.data() / "data.json");
  test::ReadOnlyDir lock(folder.data());
  // Root is not bound by permission bits, so the load and the save run without privileges here,
  // and what they found comes back as text.
  std::string outcome = test::run_unprivileged([] {
    Saved saved = load_state();
    AppState state;
    state.settings->lock()->theme = "dark";
    save_state(state);
    return std::string(saved.settings.onboarded ? "onboarded" : "fresh");
  });
  // This shows that the file was found and judged unusable; a folder without one would have given
  // "fresh".
  EXPECT_EQ(outcome, "onboarded");
  // The save could neither move the old file aside nor write a new one, and in that case the old
  // content has to stay.
  EXPECT_EQ(read_file(folder.data() / "data.json"), before);
  EXPECT_EQ(folder_entries(folder.data()), (std::vector<std::string>{"data.json"}));
}

// A data folder of the user's own on a disk that is read-only: the save
// answers as it does, the log cannot be written there either, and its lines
// go to the standard error stream instead, a failed save once for its cause.
TEST(SaveState, WithoutAWritableLogTheLinesGoToTheStandardError) {
  test::ChildOptions options;
  // In a mount namespace of its own, the read-only mount is seen by the child alone and disappears
  // with it.
  options.mount_namespace = true;
  TROVIK_SKIP_UNLESS_AS_USER(options);
  DataFolder folder;
  fs::create_directories(folder.data());
  ::chmod(folder.root().c_str(), 0755);
  ::chmod(folder.data().c_str(), 0700);
  test::give_to(folder.data(), test::victim_user());
  // Placed beside the data folder and not in it, since nothing in there can be written once it is
  // mounted read-only.
  const fs::path said = folder.root() / "stderr";
  write_file(said, "");
  test::give_to(said, test::victim_user());
  const fs::path data = folder.data();
  // Linux ignores the read-only flag when a bind mount is first made, so it takes two calls: one
  // to bind the folder onto itself and one to remount it read-only.
  options.setup_as_root = [&data] {
    return ::mount(data.c_str(), data.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           ::mount(nullptr, data.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  };
  int status = test::run_as_user(
      test::victim_user(),
      [&] {
        // The standard error is redirected before the log is opened, so that even the first line
        // that falls back to it lands in the file.
        const int err = ::open(said.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (err < 0 || ::dup2(err, 2) < 0) return 1;
        core::open_log();
        AppState state;
        state.settings->lock()->theme = "dark";
        save_state(state);
        // The second save fails for the same cause and must not add a second line.
        save_state(state);
        core::write_log("INFO", "a line");
        std::fflush(stderr);
        return 0;
      },
      options);
  EXPECT_EQ(status, 0);
  const std::string text = read_file(said);
  const std::string failed =
      " ERROR Couldn't save " + platform::path_to_utf8(data / "data.json") + ": ";
  const size_t at = text.find(failed);
  EXPECT_NE(at, std::string::npos) << text;
  // Searching on from just past the first match proves that the message appears once.
  EXPECT_EQ(text.find(failed, at + 1), std::string::npos) << text;
  // An ordinary line written after the failures still gets through; only the repeated error is
  // held back.
  EXPECT_TRUE(text.ends_with(" INFO a line\n")) << text;
  EXPECT_FALSE(fs::exists(folder.logs()));
}

// ---- planted links and leftovers ---------------------------------------------

// What a save, a log line and a registry change write, with links planted at
// every name they use pointing at one file outside.
struct Planted {
  test::TempDir outside;
  fs::path target = outside / "target";
  // The names of temporaries carry the writer's process id, so the links must use the id of the
  // process that is going to save.
  std::string pid = std::to_string(::getpid());

  // Creates the folders as well, so callers change modes and owners only after this has run.
  void plant(const DataFolder& folder) {
    write_file(target, "untouched");
    fs::create_directories(folder.logs());
    fs::create_directories(folder.root() / "trovik-registry");
    for (const fs::path& at :
         {folder.data() / (".data.json." + pid + "-0.tmp"), folder.logs() / "trovik.log",
          folder.logs() / "last-crash.txt",
          folder.root() / "trovik-registry" / (".hkcu.json." + pid + "-0.tmp")}) {
      // All links share one target, so a single look at its content shows whether anything was
      // written through any of them.
      fs::create_symlink(target, at);
    }
  }
  // Follows the order of a normal start: the log is opened first, and the state is loaded before
  // it is saved.
  void run() {
    core::open_log();
    core::write_log("INFO", "a line");
    load_state();
    save_state(AppState{});
    (void)reg_set_value(platform::RegRoot::CurrentUser, "Software\\Trovik", "v", kRegSz,
                        std::vector<uint8_t>{'x', 0});
    core::close_log();
  }
};

// lstat looks at the entry itself, not at what a link points to. The mask drops the file type and
// keeps the permission bits. If the entry does not exist, the zeroed struct gives 0.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(DataFolder, AnotherUsersFolderIsRefusedAndNothingIsWrittenThroughItsLinks) {
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's folder needs root";
  DataFolder folder;
  Planted planted;
  planted.plant(folder);
  for (const fs::path& dir : {folder.data(), folder.logs(), folder.root() / "trovik-registry"}) {
    ::chmod(dir.c_str(), 0777);
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  }
  planted.run();
  EXPECT_TRUE(core::data_dir_refused());
  EXPECT_EQ(read_file(planted.target), "untouched");
  EXPECT_EQ(mode_of(folder.data()), 0777u) << "another user's folder is left as it is";
  // symlink_status does not follow links, so even a link pointing nowhere would count as something
  // left behind.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder.data() / "data.json")));
}

TEST(DataFolder, AnOpenFolderOfOurOwnIsTightenedAndItsLinksAreNotFollowed) {
  DataFolder folder;
  Planted planted;
  planted.plant(folder);
  ::chmod(folder.data().c_str(), 0777);
  planted.run();
  EXPECT_FALSE(core::data_dir_refused());
  // Here the folder belongs to this process, so it is tightened from 0777 to 0700 and used, unlike
  // the folder of another user in the test above.
  EXPECT_EQ(mode_of(folder.data()), 0700u);
  EXPECT_EQ(read_file(planted.target), "untouched");
  EXPECT_TRUE(state_from_text(read_file(folder.data() / "data.json")));
  // The save must leave a file of its own here; following a link would hide the difference.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder.data() / "data.json")));
}

// Another user planted the state file while the data folder was still open
// to others: a pipe (every start would wait on it for good), a file of their
// own with forged settings, a link to such a file. The start tightens the
// folder, keeps the planted entry aside unread, runs on the defaults and
// saves a file of its own.
TEST(DataFolder, AStateFileAnotherUserPlantedIsKeptAsideUnread) {
  TROVIK_SKIP_UNLESS_AS_USER({});
  // Both values differ from the defaults, which are "system" and false, so any use of this file
  // shows in the loaded settings.
  const std::string forged = R"({"version":2,"settings":{"theme":"dark","start_login":true}})";
  struct Case {
    const char* name;
    std::function<bool(const fs::path& at, const fs::path& theirs)> plant;
    fs::file_type kept;  // what data.json.bad is afterwards
  };
  const Case cases[] = {
      {"a pipe",
       [](const fs::path& at, const fs::path&) { return ::mkfifo(at.c_str(), 0666) == 0; },
       fs::file_type::fifo},
      {"their file",
       [&](const fs::path& at, const fs::path&) {
         write_file(at, forged);
         // Everyone may read the file, so it must be turned down for its owner and not because it
         // failed to open.
         return ::chmod(at.c_str(), 0644) == 0;
       },
       fs::file_type::regular},
      {"a link to their file",
       [](const fs::path& at, const fs::path& theirs) {
         return ::symlink(theirs.c_str(), at.c_str()) == 0;
       },
       fs::file_type::symlink},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataFolder folder;
    ::chmod(folder.root().c_str(), 0755);
    const fs::path theirs = folder.root() / "theirs.json", state = folder.data() / "data.json";
    write_file(theirs, forged);
    test::give_to(theirs, test::attacker_user());
    fs::create_directories(folder.data());
    // The folder goes to its owner first and is then opened to all, which lets the other user add
    // an entry to it.
    test::give_to(folder.data(), test::victim_user());
    ::chmod(folder.data().c_str(), 0777);
    // The entry is made while running as the other user, so that it belongs to them as it would in
    // practice.
    ASSERT_EQ(
        test::run_as_user(test::attacker_user(), [&] { return c.plant(state, theirs) ? 0 : 1; }),
        0);
    // A start that waited on the pipe ends by the alarm (status 142).
    int status = test::run_as_user(test::victim_user(), [] {
      ::alarm(20);
      core::open_log();
      Saved saved = load_state();
      AppState app;
      *app.settings->lock() = saved.settings;
      save_state(app);
      core::close_log();
      // Checked inside the child, because its exit status is all that the test gets back from it.
      return saved.settings.theme == "system" && !saved.settings.start_login ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(mode_of(folder.data()), 0700u);
    // The kept entry still has its own type, which shows that it was renamed; copying it would
    // have meant opening the pipe or following the link.
    EXPECT_EQ(fs::symlink_status(folder.data() / "data.json.bad").type(), c.kept);
    // Never read here unless it is a plain file: a pipe would hold the test.
    struct stat st {};
    if (::lstat(state.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      // Records the failure and goes on with the next case, so that a pipe left in this place is
      // never opened.
      ADD_FAILURE() << "data.json is not a file of its own";
      continue;
    }
    // The owner proves that the save made a new file and did not write into the planted one.
    EXPECT_EQ(st.st_uid, test::victim_user().uid);
    auto saved = state_from_text(read_file(state));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->settings.theme, "system");
    EXPECT_EQ(read_file(theirs), forged);
  }
}

// Temporaries of writers that were killed mid-write go (those of earlier
// versions at the next start, those of today's naming at the next save),
// and so do those untouched for over a minute whose writer's id a running
// process holds (the id may have been handed on); fresh ones of running
// writers, and other files, stay.
TEST(DataFolder, StaleTemporariesAreRemoved) {
  DataFolder folder;
  // The child exits at once and is then waited for, which gives an id that no running process
  // holds. Without the wait it would remain as a zombie and keep its id.
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  // The parent of this process is sure to be running and is not the process doing the cleanup.
  const std::string dead = std::to_string(gone), alive = std::to_string(::getppid());
  const std::vector<std::string> stale = {"data.json." + dead + ".tmp"};
  // Each name stays for its own reason: a running writer, no .tmp ending, no process id in the
  // name, or a different base name.
  const std::vector<std::string> kept = {"data.json." + alive + ".tmp", "data.json.bad",
                                         "data.json.x.tmp", "other." + dead + ".tmp"};
  for (const auto& name : stale) write_file(folder.data() / name, "{");
  for (const auto& name : kept) write_file(folder.data() / name, "{");
  const fs::path reused = folder.data() / ("data.json." + alive + "-2.tmp");
  write_file(reused, "{");
  // Two minutes is past the one-minute limit, so this file goes although its writer's id is in
  // use.
  fs::last_write_time(reused, fs::file_time_type::clock::now() - std::chrono::minutes(2));
  core::open_log();
  load_state();
  core::close_log();
  for (const auto& name : stale) EXPECT_FALSE(fs::exists(folder.data() / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(folder.data() / name)) << name;
  EXPECT_FALSE(fs::exists(reused));

  // These are written after the load, so it is the save below that has to tell them apart.
  const std::string left = ".data.json." + dead + "-0.tmp";
  const std::string fresh = ".data.json." + alive + "-0.tmp";
  write_file(folder.data() / left, "{");
  write_file(folder.data() / fresh, "{");
  save_state(AppState{});
  EXPECT_FALSE(fs::exists(folder.data() / left));
  EXPECT_TRUE(fs::exists(folder.data() / fresh));
  EXPECT_TRUE(state_from_text(read_file(folder.data() / "data.json")));
}
#endif

}  // namespace
}  // namespace trovik::store
