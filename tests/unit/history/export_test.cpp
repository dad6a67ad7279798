/*
 * Checks the text of the exported history: the CSV of slowdowns, the JSON with slowdowns and
 * timeline, and the choice between them with the file name that goes with it. The expected strings
 * are compared in full almost throughout, so a change in key order, rounding or line ends shows up
 * here. Two small builders make culprits and episodes with fixed loads, and the tests change only
 * the fields they are about.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "history/export.h"

namespace trovik::history {
namespace {

constexpr uint64_t kStart = 1'765'584'000;  // 2025-12-13T00:00:00Z

// A comma, a quote or a line feed puts the field in quotes, and quotes inside are doubled. A lone
// quote thus becomes four: one doubled, between two that enclose it.
TEST(CsvField, QuotesOnlyWhatNeedsIt) {
  struct Case {
    const char* text;
    const char* field;
  };
  const Case cases[] = {
      {"", ""},
      {"Steam", "Steam"},
      {"Hello, World", "\"Hello, World\""},
      {"The \"Game\"", "\"The \"\"Game\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"carriage\rreturn", "carriage\rreturn"},
      {"a; b", "a; b"},
      {"\"", "\"\"\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(csv_field(c.text), c.field) << c.text;
}

// The one load serves as average and peak alike, so a test cannot tell from the output which of
// the two was printed.
store::Culprit export_culprit(const std::string& name, float cpu_avg) {
  return store::Culprit{"key", name, "app", cpu_avg, cpu_avg, 0, 0};
}

store::Episode export_episode(uint64_t start, uint64_t end,
                              std::vector<store::Culprit> culprits = {},
                              std::optional<std::string> game = std::nullopt) {
  store::Episode e;
  e.start = start;
  e.end = end;
  e.reason = "cpu";
  // Neither peak is a whole number, so the CSV shows its rounding, 100 and 70, while the JSON
  // shows them exactly.
  e.peak_cpu = 99.5f;
  e.peak_mem = 70.25f;
  e.culprits = std::move(culprits);
  e.game = std::move(game);
  return e;
}

const std::string kHeader =
    "start_utc,end_utc,minutes,cause,peak_cpu_pct,peak_memory_pct,game,top_apps\r\n";

TEST(SlowdownsCsv, HeaderAloneWithoutEpisodes) { EXPECT_EQ(slowdowns_csv({}), kHeader); }

// Halves round to the even number: 99.5 gives 100 and 41.5 gives 42, but 40.5 gives 40. The second
// episode ends before it starts and gets 0.0 minutes, not a wrapped unsigned length. Without a
// game the cell is empty, but its comma stays.
TEST(SlowdownsCsv, OneLinePerEpisodeOldestFirst) {
  store::Episode memory = export_episode(kStart + 90, kStart + 60, {export_culprit("Teams", 3.5f)});
  memory.reason = "memory";
  memory.peak_cpu = 40.5f;
  const std::vector<store::Episode> episodes = {
      export_episode(kStart, kStart + 90,
                     {export_culprit("Chrome, Beta", 41.5f), export_culprit("Code", 0.4f)},
                     "Shooter \"Gold\""),
      memory,
  };
  EXPECT_EQ(slowdowns_csv(episodes),
            kHeader +
                "2025-12-13T00:00:00Z,2025-12-13T00:01:30Z,1.5,cpu,100,70,"
                "\"Shooter \"\"Gold\"\"\",\"Chrome, Beta (42% CPU); Code (0% CPU)\"\r\n"
                "2025-12-13T00:01:30Z,2025-12-13T00:01:00Z,0.0,memory,40,70,,Teams (4% CPU)\r\n");
}

// A name a spreadsheet would run as a formula stays text; others keep their
// first character.
TEST(SlowdownsCsv, NamesThatReadAsFormulasStayText) {
  struct Case {
    const char* name;
    const char* cells;  // the game and top_apps cells
  };
  const Case cases[] = {
      {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\",\"'=HYPERLINK(\"\"x\"\") (5% CPU)\""},
      {"+1", "'+1,'+1 (5% CPU)"},
      {"-2", "'-2,'-2 (5% CPU)"},
      {"@SUM(A1)", "'@SUM(A1),'@SUM(A1) (5% CPU)"},
      {"\tTab", "'\tTab,'\tTab (5% CPU)"},
      {"\rReturn", "'\rReturn,'\rReturn (5% CPU)"},  // a return alone is not quoted
      {"a=b", "a=b,a=b (5% CPU)"},
  };
  // The name goes in as both game and culprit, as either cell could begin with it. The apostrophe
  // is put inside the quotes, so it is still the first character once the field is read back.
  for (const Case& c : cases) {
    std::string csv =
        slowdowns_csv({export_episode(kStart, kStart, {export_culprit(c.name, 5.0f)}, c.name)});
    EXPECT_EQ(
        csv.substr(kHeader.size()),
        "2025-12-13T00:00:00Z,2025-12-13T00:00:00Z,0.0,cpu,100,70," + std::string(c.cells) + "\r\n")
        << c.name;
  }
}

TEST(SlowdownsCsv, MinutesHaveOneDecimal) {
  struct Case {
    uint64_t secs;
    const char* minutes;
  };
  // 20 s is 0.333 minutes and gives 0.3; 86,399 s is 1439.98 and rounds up to 1440.0.
  const Case cases[] = {{0, "0.0"}, {90, "1.5"}, {20, "0.3"}, {3600, "60.0"}, {86'399, "1440.0"}};
  for (const Case& c : cases) {
    std::string csv = slowdowns_csv({export_episode(kStart, kStart + c.secs)});
    std::string line = csv.substr(kHeader.size());
    // Each of the two times takes 20 characters and a comma, so the minutes begin at 42 and run to
    // the next comma.
    EXPECT_EQ(line.substr(42, line.find(',', 42) - 42), c.minutes) << c.secs;
  }
}

TEST(HistoryJson, IndentedWithTwoSpaces) {
  store::Episode e = export_episode(kStart, kStart + 60, {export_culprit("Code", 12.3f)}, "Game");
  e.avg_cpu = 95;
  e.peak_gpu = 0;
  const std::vector<store::Minute> minutes = {
      {.ts = kStart, .cpu = 12.3f, .mem = 50, .cpu_max = 60, .gpu = 0}};
  // Keys come out in alphabetical order. 12.3 has no exact float, so widening it to double shows
  // 12.300000190734863, whereas 99.5 and 70.25 are exact and print as they are.
  EXPECT_EQ(history_json(minutes, {e}, kStart + 3600),
            R"({
  "exported": "2025-12-13T01:00:00Z",
  "slowdowns": [
    {
      "avg_cpu": 95.0,
      "culprits": [
        {
          "cpu_avg": 12.300000190734863,
          "cpu_peak": 12.300000190734863,
          "gpu_avg": 0.0,
          "key": "key",
          "kind": "app",
          "mem_peak": 0,
          "name": "Code"
        }
      ],
      "end": 1765584060,
      "game": "Game",
      "peak_cpu": 99.5,
      "peak_gpu": 0.0,
      "peak_mem": 70.25,
      "reason": "cpu",
      "start": 1765584000
    }
  ],
  "timeline": [
    {
      "cpu": 12.300000190734863,
      "cpu_max": 60.0,
      "gpu": 0.0,
      "mem": 50.0,
      "ts": 1765584000
    }
  ]
})");
  EXPECT_EQ(history_json({}, {}, kStart), R"({
  "exported": "2025-12-13T00:00:00Z",
  "slowdowns": [],
  "timeline": []
})");
}

TEST(HistoryExport, FormatAndNameByUtcDate) {
  struct Case {
    const char* format;
    uint64_t now;
    const char* name;
  };
  // Only "json" in lower case gives JSON; any other format here falls back to CSV. One second
  // before kStart is still the day before in UTC.
  const Case cases[] = {
      {"json", kStart, "trovik-history-2025-12-13.json"},
      {"json", kStart - 1, "trovik-history-2025-12-12.json"},
      {"csv", kStart + 1, "trovik-slowdowns-2025-12-13.csv"},
      {"JSON", kStart, "trovik-slowdowns-2025-12-13.csv"},
      {"xml", kStart, "trovik-slowdowns-2025-12-13.csv"},
      {"", kStart, "trovik-slowdowns-2025-12-13.csv"},
  };
  for (const Case& c : cases) {
    ExportFile file = history_export(c.format, {}, {}, c.now);
    EXPECT_EQ(file.name, c.name) << c.format;
    // The JSON opens with its brace and the CSV with the "start_utc" of its header, so the first
    // byte shows that content and name agree.
    EXPECT_EQ(file.bytes.front(), file.name.ends_with(".json") ? '{' : 's') << c.format;
  }
}

TEST(HistoryExport, TextThatIsNotUtf8IsReplaced) {
  // The byte FF never occurs in UTF-8. It comes out as the replacement character U+FFFD, whose
  // bytes are EF BF BD, and the text around it is kept.
  store::Episode e = export_episode(kStart, kStart + 60, {export_culprit("bad \xff name", 5)});
  std::string json = history_json({}, {e}, kStart);
  EXPECT_NE(json.find("\"name\": \"bad \xEF\xBF\xBD name\""), std::string::npos);
}

}  // namespace
}  // namespace trovik::history
