/*
 * Checks the text that support_info builds from the system facts and settings held in the app
 * state and from the log file in a test data folder. A fixture owns both, and each test changes
 * one or more of these inputs, asks for the report and compares all or part of it. The last test
 * sends the same request through the command bodies and expects the same JSON.
 */
#include <gtest/gtest.h>

#include <string>

#include "calls.h"
#include "commands/dispatch.h"
#include "commands/support.h"
#include "common/test_support.h"

namespace trovik::commands {
namespace {

// The values an untouched state reports; only the test that sets nothing compares against it.
const std::string kSettingsLine =
    "Settings: check every 3 s, alerts true, game boost false, start with Windows false";

class SupportReport : public ::testing::Test {
 protected:
  std::string report() { return support_info(state_)["text"].get<std::string>(); }
  // Replaces the facts as a whole, so nothing from an earlier case in a loop carries over.
  void set_facts(const std::string& json) { *state_.system_facts->lock() = Json::parse(json); }
  void write_log(const std::string& text) { test::write_file(folder_.logs() / "trovik.log", text); }

  // Lines 2 to 6 of the report.
  std::string fact_lines() {
    // Cuts between the first line break and the one before the settings. With "Trovik 0.2.1" the
    // break is at index 12, so the copy starts at 13, and it ends without a line break.
    std::string text = report();
    size_t from = text.find('\n') + 1;
    return text.substr(from, text.find("\nSettings: ") - from);
  }

  test::DataFolder folder_;
  AppState state_;
};

TEST_F(SupportReport, BeforeTheFactsAreLoadedAndWithoutALog) {
  // Comparing the whole dump also shows that text is the only key, and that an absent log leaves
  // the heading with nothing after it.
  EXPECT_EQ(support_info(state_).dump(),
            Json({{"text",
                   "Trovik 0.2.1\nWindows:  (build )\nPC:  \nProcessor: \nMemory: ?\nGraphics: \n" +
                       kSettingsLine + "\n\nRecent log:"}})
                .dump());
}

TEST_F(SupportReport, FullFacts) {
  // The memory figure divides by 1024 three times: 17179869184 bytes give 16.0 GB. Graphics
  // memory, drives and the last boot are present but do not reach the report.
  set_facts(R"({"os":"Windows 11 Pro","build":"22631","manufacturer":"LENOVO","model":"21CB",
                "cpu":"13th Gen Intel(R) Core(TM) i7-1365U","ram":17179869184,
                "gpus":[{"name":"Intel(R) Iris(R) Xe Graphics","ram":1073741824},
                        {"name":"NVIDIA GeForce RTX 4060 Laptop GPU"}],
                "drives":[{"letter":"C:","media":"SSD"}],"lastBoot":1760000000})");
  *state_.settings->lock() = store::Settings{.start_login = true, .interval_secs = 5};
  write_log("2026-01-01T00:00:00Z INFO Trovik 0.2.1 started\n");
  EXPECT_EQ(report(),
            "Trovik 0.2.1\n"
            "Windows: Windows 11 Pro (build 22631)\n"
            "PC: LENOVO 21CB\n"
            "Processor: 13th Gen Intel(R) Core(TM) i7-1365U\n"
            "Memory: 16.0 GB\n"
            "Graphics: Intel(R) Iris(R) Xe Graphics, NVIDIA GeForce RTX 4060 Laptop GPU\n"
            "Settings: check every 5 s, alerts true, game boost false, start with Windows true\n"
            "\n"
            "Recent log:\n"
            "2026-01-01T00:00:00Z INFO Trovik 0.2.1 started");
}

TEST_F(SupportReport, IllTypedFacts) {
  // A value of the wrong type reads as if it were absent. Memory must be a non-negative integer:
  // 8589934592.0 is whole but written as a float, so it gives "?", while 0 is valid and gives "0
  // KB". A graphics entry without a string name keeps its place as an empty name, so five entries
  // always yield four separators.
  struct Case {
    const char* facts;
    const char* lines;
  } cases[] = {
      {R"([{"os":"Windows"}])", "Windows:  (build )\nPC:  \nProcessor: \nMemory: ?\nGraphics: "},
      {R"("text")", "Windows:  (build )\nPC:  \nProcessor: \nMemory: ?\nGraphics: "},
      {R"({"os":11,"build":22631,"manufacturer":null,"model":["x"],"cpu":{},"ram":"17179869184"})",
       "Windows:  (build )\nPC:  \nProcessor: \nMemory: ?\nGraphics: "},
      {R"({"ram":0,"gpus":[]})",
       "Windows:  (build )\nPC:  \nProcessor: \nMemory: 0 KB\nGraphics: "},
      {R"({"ram":-1,"gpus":"NVIDIA"})",
       "Windows:  (build )\nPC:  \nProcessor: \nMemory: ?\nGraphics: "},
      {R"({"ram":1.5e10,"gpus":{"name":"A"}})",
       "Windows:  (build )\nPC:  \nProcessor: \nMemory: ?\nGraphics: "},
      {R"({"ram":8589934592.0})", "Windows:  (build )\nPC:  \nProcessor: \nMemory: ?\nGraphics: "},
      {R"({"ram":1048576,"gpus":[{"name":"A"},5,{"name":3},{},{"name":"B"}]})",
       "Windows:  (build )\nPC:  \nProcessor: \nMemory: 1 MB\nGraphics: A, , , , B"},
  };
  for (const Case& c : cases) {
    set_facts(c.facts);
    EXPECT_EQ(fact_lines(), c.lines) << c.facts;
  }
}

TEST_F(SupportReport, TheLastFiftyLogLines) {
  std::string log;
  for (int i = 1; i <= 120; ++i) log += "line " + std::to_string(i) + "\n";
  write_log(log);
  std::string text = report();
  std::string expected = "Recent log:";
  for (int i = 71; i <= 120; ++i) expected += "\nline " + std::to_string(i);
  EXPECT_TRUE(text.ends_with("\n" + expected)) << text;
  EXPECT_EQ(text.find("line 70\n"), std::string::npos);
}

TEST_F(SupportReport, LogLineEnds) {
  // Each kept line is preceded by a line break in the report, so two empty lines and "x" become
  // three breaks and then "x". A carriage return is dropped only right before a line feed, which
  // is why the one that ends the third log survives.
  struct Case {
    std::string log;
    std::string tail;  // the report after "Recent log:"
  } cases[] = {
      {"a\nb\nc\n", "\na\nb\nc"},
      {"a\r\nb\r\nc", "\na\nb\nc"},  // CRLF ends; a last line without one still counts
      {"a\rb\nc\r", "\na\rb\nc\r"},  // a carriage return elsewhere stays
      {"\n\nx\n", "\n\n\nx"},        // empty lines count
      {"", ""},
      {"ok line\n\xFF\xFE\n", ""},  // not UTF-8: no log at all
  };
  for (const Case& c : cases) {
    write_log(c.log);
    std::string text = report();
    // 11 is the length of "Recent log:". When no lines follow, the cut starts at the very end and
    // gives an empty string.
    EXPECT_EQ(text.substr(text.find("Recent log:") + 11), c.tail) << c.log;
  }
}

TEST_F(SupportReport, AnsweredThroughTheCommandSurface) {
  write_log("one\ntwo\n");
  // The arguments are an array the report has no use for, and the answer must still equal a direct
  // call on the same state.
  auto answer = test::call(built_bodies(), state_, "support_info", "[1,2]");
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->json, dump_compact(support_info(state_)));
  // In this raw string each \n is a backslash and a letter, as JSON escapes a line break.
  EXPECT_TRUE(answer->json.ends_with(R"(Recent log:\none\ntwo"})")) << answer->json;
}

}  // namespace
}  // namespace trovik::commands
