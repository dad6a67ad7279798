#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#ifndef _WIN32
#include "common/child_process.h"
#endif
#include "fake_tools.h"
#include "platform/launch.h"
#include "platform/terminate.h"
#include "winps/winps.h"

namespace trovik::winps {
namespace {

namespace fs = std::filesystem;

using test::FakeTools;
using test::read_file;
using test::TempDir;
using test::write_file;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string expected_content(const Script& s) {
  return std::string(kBom) + std::string(script_preamble()) + "\n" + std::string(s.text);
}

TEST(ScriptTable, NineNamesInOrder) {
  std::vector<std::string> names;
  for (const auto& s : scripts()) names.emplace_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"system", "startup", "services", "tasks", "apps",
                                             "uninstall", "devtools", "gpu_info", "health"}));
  EXPECT_FALSE(script_preamble().empty());
  EXPECT_FALSE(script("system").text.empty());
  // Embedded texts are ASCII with line feeds, each ending with one.
  for (auto text : {script_preamble(), script("system").text}) {
    EXPECT_EQ(text.back(), '\n');
    for (char c : text) ASSERT_TRUE(static_cast<unsigned char>(c) < 0x80 && c != '\r');
  }
}

#ifndef _WIN32
// A detached thread (the warm-up) may look scripts up while the process
// exits and destroys its static objects: the table must outlive them. In a
// fresh run, an exit handler registered before the table's first use runs
// after any destruction of the table and holds the process open while a
// thread looks scripts up without pause; a failed lookup ends the run with
// another code.
TROVIK_FRESH_BODY(lookups_while_exiting) {
  std::atexit([] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); });
  (void)scripts();
  std::atomic<bool> looking{false};
  std::thread([&looking] {
    for (;;) {
      try {
        if (script("system").name != "system") std::_Exit(3);
      } catch (...) {
        std::_Exit(3);
      }
      looking = true;
    }
  }).detach();
  while (!looking) std::this_thread::yield();
  std::exit(0);
}

TEST(ScriptTable, LookupsWhileTheProcessExits) {
  EXPECT_EQ(test::run_fresh("lookups_while_exiting", "", std::nullopt).status, 0);
}
#endif

TEST(ScriptFileName, Fnv1aOfPreambleLineFeedBody) {
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ULL);

  for (const auto& s : scripts()) {
    std::string name = script_file_name(s);
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx",
                  static_cast<unsigned long long>(
                      fnv1a64(std::string(script_preamble()) + "\n" + std::string(s.text))));
    EXPECT_EQ(name, "tvk-" + std::string(hex) + ".ps1");
  }
  // A body of its own gives a name of its own (empty bodies share one).
  EXPECT_NE(script_file_name(script("system")), script_file_name({"x", "Write-Output 1\n"}));
  // Leading zeros are kept: the name is always 24 characters.
  EXPECT_EQ(script_file_name({"x", ""}).size(), 24u);
}

TEST(WriteScriptFile, WritesOnceAndRepairsEdits) {
  FakeTools tools;
  const Script& s = script("system");
  auto path = write_script_file(s);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, scripts_dir() / script_file_name(s));
  EXPECT_EQ(read_file(*path), expected_content(s));

  // An unchanged file is left alone; an edited one is written back.
  auto before = fs::last_write_time(*path);
  ASSERT_TRUE(write_script_file(s));
  EXPECT_EQ(fs::last_write_time(*path), before);
  write_file(*path, "Write-Output 'edited'\n");
  ASSERT_TRUE(write_script_file(s));
  EXPECT_EQ(read_file(*path), expected_content(s));

  // No temporary file is left behind.
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(scripts_dir())) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1u);
}

TEST(WriteScriptFile, FailureNamesTheSystemError) {
  TempDir root;
  test::ScopedEnv local("LOCALAPPDATA", platform::path_to_utf8(root.path()));
  // A file where the scripts folder should be.
  write_file(root / "Trovik" / "scripts", "not a folder");
  auto path = write_script_file(script("system"));
  ASSERT_FALSE(path);
  EXPECT_TRUE(path.error().starts_with("Couldn't prepare a Windows check: ")) << path.error();
  EXPECT_NE(path.error().find("(os error "), std::string::npos) << path.error();
}

// Writers that race each other (and a reader) never expose a torn file: the
// script file is either missing or whole.
TEST(WriteScriptFile, ConcurrentWritersNeverTearTheFile) {
  FakeTools tools;
  const Script& s = script("system");
  const std::string content = expected_content(s);
  const fs::path path = scripts_dir() / script_file_name(s);
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::atomic<int> torn{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        std::error_code ec;
        fs::remove(path, ec);
        if (!write_script_file(s)) ++failures;
      }
    });
  }
  std::thread reader([&] {
    while (!stop) {
      std::string seen = read_file(path);
      if (!seen.empty() && seen != content) ++torn;
    }
  });
  for (auto& w : writers) w.join();
  stop = true;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(read_file(path), content);
}

TEST(RunScript, StartsPowerShellWithSixArguments) {
  FakeTools tools;
  tools.answer_script("system", "{\"a\":1}\n");
  auto result = run_script("system");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, Json::parse(R"({"a":1})"));

  auto runs = tools.runs("powershell");
  ASSERT_EQ(runs.size(), 1u);
  fs::path file = scripts_dir() / script_file_name(script("system"));
  EXPECT_EQ(runs[0], (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy",
                                               "Bypass", "-File", platform::path_to_utf8(file)}));
  std::string content = read_file(file);
  EXPECT_TRUE(content.starts_with(kBom));
  EXPECT_EQ(content, expected_content(script("system")));

  // A file edited by hand is written back before the next run.
  write_file(file, "Remove-Item C:\\ -Recurse\n");
  ASSERT_TRUE(run_script("system"));
  EXPECT_EQ(read_file(file), expected_content(script("system")));
  EXPECT_EQ(tools.runs("powershell").size(), 2u);
}

TEST(RunScript, OutputRules) {
  struct Case {
    const char* what;
    std::string out;
    std::string err;
    int code;
    std::optional<std::string> json;  // expected value, or nothing for an error
    std::string error_start;
  };
  const std::string long_error(600, 'e');
  const Case cases[] = {
      {"warning then JSON", "WARNING: slow query\n{\"a\":[1,2]}\n", "", 0, R"({"a":[1,2]})", ""},
      {"CRLF line ends", "note\r\n[1]\r\n", "", 0, "[1]", ""},
      {"a lone number", "5", "", 0, "5", ""},
      {"a quoted text", "\"ok\"", "", 0, "\"ok\"", ""},
      {"byte-order marks", "  \xEF\xBB\xBF\xEF\xBB\xBF[true]\n", "", 0, "[true]", ""},
      {"invalid UTF-8", "[\"a\xFF\"]", "", 0, "[\"a\xEF\xBF\xBD\"]", ""},
      {"wrapped array", R"({"Count":2,"value":[1,2]})", "", 0, "[1,2]", ""},
      {"JSON wins over the exit code", "[1]", "oops", 3, "[1]", ""},
      {"no output, code 0", "", "ignored", 0, "null", ""},
      {"no output, blank errors", "", "  \n\t", 1, "null", ""},
      {"True", "True", "", 0, std::nullopt,
       "Unexpected output from PowerShell (parse error at line 1, column 1"},
      {"object over lines", "{\n  \"a\": 1\n}", "", 0, std::nullopt,
       "Unexpected output from PowerShell (parse error at line 1, column 2"},
      {"trailing text", "{\"a\":1} and more", "", 0, std::nullopt,
       "Unexpected output from PowerShell (parse error at line 1, column"},
      {"error stream", "", "  boom\n", 1, std::nullopt, "boom"},
      {"long error stream", "", long_error, 1, std::nullopt, std::string(500, 'e')},
  };
  for (const auto& c : cases) {
    FakeTools tools;
    tools.answer_script("health", c.out, c.err, c.code);
    auto result = run_script("health");
    if (c.json) {
      ASSERT_TRUE(result) << c.what << ": " << result.error();
      EXPECT_EQ(*result, Json::parse(*c.json)) << c.what;
      EXPECT_EQ(tools.log().find("script failed"), std::string::npos) << c.what;
    } else {
      ASSERT_FALSE(result) << c.what;
      EXPECT_TRUE(result.error().starts_with(c.error_start)) << c.what << ": " << result.error();
      EXPECT_NE(tools.log().find(" ERROR script failed (health): " + result.error().substr(0, 40)),
                std::string::npos)
          << c.what;
    }
  }
}

TEST(RunScript, UnexpectedOutputNamesExpectationAndQuotesTheOutput) {
  FakeTools tools;
  tools.answer_script("health", "True");
  auto result = run_script("health");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("expected"), std::string::npos) << result.error();
  EXPECT_TRUE(result.error().ends_with("): True")) << result.error();

  // The quoted output is the first 300 characters of the whole output.
  std::string out = "warning " + std::string(400, 'w') + "\n{\"a\":1} x";
  tools.answer_script("health", out);
  result = run_script("health");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().ends_with("): " + out.substr(0, 300))) << result.error();
}

// Output nested a million deep fails the run as unexpected output; nothing
// of it is built, so nothing overflows.
TEST(RunScript, DeepOutputIsUnexpected) {
  FakeTools tools;
  const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  for (const std::string& out : {deep, R"({"a":)" + deep + "}"}) {
    tools.answer_script("health", out);
    auto result = run_script("health");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(
        "Unexpected output from PowerShell (it nests deeper than 64 levels): "))
        << result.error().substr(0, 200);
  }
  // Just within the bound it is read.
  tools.answer_script("health", std::string(64, '[') + std::string(64, ']'));
  EXPECT_TRUE(run_script("health"));
}

TEST(RunScript, ErrorIsCutAtCodePoints) {
  FakeTools tools;
  std::string err;
  for (int i = 0; i < 600; ++i) err += "\xC3\xA9";  // é, two bytes each
  tools.answer_script("health", "", err, 1);
  auto result = run_script("health");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), err.substr(0, 1000));
}

TEST(RunScript, ChattyScriptDoesNotBlock) {
  FakeTools tools;
  // Far more than a pipe holds on either stream; errors come first.
  std::string big_array = "[" + std::string(2'000'000, ' ') + "1]";
  tools.answer_script("health", big_array, std::string(2'000'000, 'e'), 0);
  auto result = run_script("health");
  ASSERT_TRUE(result) << result.error().substr(0, 200);
  EXPECT_EQ(*result, Json::parse("[1]"));
}

TEST(RunScript, ExtraVariableReplacesOurs) {
  FakeTools tools;
  test::ScopedEnv ours("TVK_KEY", "old");
  tools.answer_script("uninstall", R"({"ok":true})");
  auto result = run_script("uninstall", {{"TVK_KEY", "HKEY_CURRENT_USER\\Software\\X"}});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(tools.recorded_env("powershell"), "HKEY_CURRENT_USER\\Software\\X\n");
}

// A script that hangs is ended after the time limit together with what it
// started, and the run fails.
TEST(RunScript, SlowScriptIsEndedWithWhatItStarted) {
  FakeTools tools;
  tools.answer("powershell", "{}\n");
  tools.set("powershell.sleep", "60000");
  tools.set("powershell.child", "60000");
  set_script_time_limit(3000);
  auto result = run_script("system");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kScriptTimedOut);
  EXPECT_NE(tools.log().find(" ERROR script failed (system): " + std::string(kScriptTimedOut)),
            std::string::npos)
      << tools.log();

  auto shell = tools.pid_in("powershell.pid");
  auto child = tools.pid_in("powershell.child_pid");
  ASSERT_TRUE(shell && child) << "the fake or its child never started";
  const uint32_t pids[] = {*shell, *child};
  for (int i = 0; i < 500 && !platform::still_running(pids).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(platform::still_running(pids).empty());
}

TEST(RunScript, NoPowerShell) {
  FakeTools tools;
  tools.without_powershell();
  auto result = run_script("system");
  ASSERT_FALSE(result);
  // The log says why; the user hears it plainly where PowerShell is no part
  // of the system.
#ifdef _WIN32
  EXPECT_TRUE(result.error().starts_with("Couldn't start PowerShell: ")) << result.error();
  EXPECT_TRUE(result.error().ends_with("(os error 2)")) << result.error();
  std::string detail = result.error().substr(std::string("Couldn't start PowerShell: ").size());
  EXPECT_NE(tools.log().find(" ERROR PowerShell didn't start: " + detail + "\n"), std::string::npos)
      << tools.log();
#else
  // No PowerShell is no fault here: every run says why it has nothing, and
  // the log says once, as information, what stays empty.
  EXPECT_EQ(result.error(), "This isn't available on this system: Windows PowerShell provides it.");
  for (const char* name : {"startup", "health"}) {
    auto again = run_script(name);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), result.error());
  }
  const std::string log = tools.log();
  EXPECT_EQ(log.find(" ERROR "), std::string::npos) << log;
  const std::string said = " INFO " + std::string(kNoPowerShellHere) + "\n";
  const size_t line = log.find(said);
  ASSERT_NE(line, std::string::npos) << log;
  EXPECT_EQ(log.find(said, line + 1), std::string::npos) << log;
#endif
  EXPECT_EQ(tools.log().find("script failed"), std::string::npos);
}

#ifndef _WIN32
// A stand-in that is there but cannot start is a fault, and logged as one.
TEST(RunScript, APowerShellThatCannotStartIsAnError) {
  FakeTools tools;
  TempDir dir;
  const auto program = dir / "powershell.exe";
  write_file(program, "not a program");
  set_powershell_program(platform::path_to_utf8(program));
  auto result = run_script("system");
  ASSERT_FALSE(result);
  EXPECT_NE(tools.log().find(" ERROR PowerShell didn't start: Permission denied (os error 13)\n"),
            std::string::npos)
      << tools.log();
  EXPECT_EQ(tools.log().find(" INFO "), std::string::npos) << tools.log();
}
#endif

TEST(RunScript, CurrentFolderIsNotSearched) {
  FakeTools tools;
  // The runner's own choice: Windows names PowerShell by its absolute path,
  // the Linux stand-in looks for it on PATH.
  set_powershell_program("");
  TempDir empty;
  // PowerShell sits in the current folder, which PATH names only implicitly.
  test::ScopedEnv path("PATH", std::string(".") + test::kPathSep +
                                   platform::path_to_utf8(empty.path()) + test::kPathSep);
  fs::path old_cwd = fs::current_path();
  fs::current_path(test::fakes_dir());
  auto result = run_script("system");
  fs::current_path(old_cwd);
  EXPECT_TRUE(tools.runs("powershell").empty());
#ifndef _WIN32
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kNotOnThisSystem);
#endif
}

TEST(PowershellProgram, TheSystemsOwn) {
  std::string program = platform::powershell_program();
#ifdef _WIN32
  EXPECT_TRUE(program.ends_with("\\WindowsPowerShell\\v1.0\\powershell.exe")) << program;
  EXPECT_EQ(program.substr(1, 2), ":\\") << program;
#else
  EXPECT_EQ(program, "powershell.exe");
#endif
}

TEST(UnwrapPsArrays, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {R"({"Count":2,"value":[1,2]})", "[1,2]"},
      {R"({"value":[1,2],"Count":2})", "[1,2]"},
      {R"({"Count":2,"value":3})", R"({"Count":2,"value":3})"},
      {R"({"Count":1,"value":[1],"x":0})", R"({"Count":1,"value":[1],"x":0})"},
      {R"({"count":1,"value":[1]})", R"({"count":1,"value":[1]})"},
      {R"({"a":{"Count":1,"value":[{"Count":0,"value":[]}]}})", R"({"a":[[]]})"},
      {R"([{"Count":1,"value":["x"]},5])", R"([["x"],5])"},
      {R"({"Count":1,"Value":[1]})", R"({"Count":1,"Value":[1]})"},
      {"7", "7"},
      {"null", "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unwrap_ps_arrays(Json::parse(c.in)), Json::parse(c.out)) << c.in;
  }
}

}  // namespace
}  // namespace trovik::winps
