/*
 * Checks what opening a link, a path or a system tool would start, mostly without starting
 * anything. Each test hands the opener a launcher; the opener builds a ChildCommand, passes it on
 * with a wait flag, and turns the launcher's answer into JSON or an error sentence. Recorder is
 * the usual launcher: it keeps the commands for inspection and gives back a prepared answer, so a
 * failed start can be played without one happening. The expectations split by platform, since
 * Windows gets explorer.exe, cmd.exe or Notepad and Linux gets xdg-open. A few tests do run real
 * processes, with PATH, the program or the target replaced, to check quoting, time limits and a
 * missing opener.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "base/utf8.h"
#include "commands/settings.h"
#include "commands/storage.h"
#include "common/test_support.h"
#include "platform/env.h"
#include "platform/paths.h"
#include "platform/terminate.h"
#include "winps/fake_tools.h"

namespace trovik::commands {
namespace {

namespace fs = std::filesystem;
using platform::ChildCommand;
using platform::ChildOutput;
using test::read_file;
using test::TempDir;
using test::write_file;

// Records what a command would start, and answers as told.
struct Recorder {
  // One call of the launcher. The command is held as a copy, so a test can still examine it after
  // the opener has returned.
  struct Start {
    ChildCommand cmd;
    bool wait;
  };
  std::vector<Start> starts;
  // The default counts as a successful run for the openers here. A test puts err(...) in its place
  // for a program that could not start, or a ChildOutput with a non-zero code for one that ran and
  // failed.
  Result<ChildOutput> answer = ChildOutput{};

  // The returned function holds a pointer to this Recorder, so the Recorder must outlive it and
  // must not move. Launchers taken from the same Recorder add to the same list, which lets a test
  // count starts over several calls.
  platform::Launcher launcher() {
    return [this](const ChildCommand& cmd, bool wait) -> Result<ChildOutput> {
      // Recorded before the answer is given, so a start that is told to fail is listed too.
      starts.push_back({cmd, wait});
      return answer;
    };
  }
};

// The hostile texts of the tables: each must stay one argument that reads as
// a path or a link and nothing else.
const std::string kHostile[] = {
    "\"; rm -rf ~", "&calc", "-rf", "a\nb", "/root,C:\\", "C:\\x\" /select,\"D:\\y", "%PATH%|more"};

// ---- open_url ----------------------------------------------------------------

TEST(OpenUrl, AcceptsHttpsAndTheSupportMailLinkOnly) {
  const std::string mail = support_mail_link();
  // "mailto:" is 7 characters long, so a longer text means an address follows. With an empty
  // address the accepted link would equal the bare "mailto:" that the refused list holds.
  ASSERT_TRUE(mail.starts_with("mailto:") && mail.size() > 7);
  const std::string accepted[] = {"https://example.com/a?b=c,d&e=%20f",
                                  "https://",
                                  mail,
                                  mail + "?subject=Trovik%200.2.1",
                                  "https://en.wikipedia.org/wiki/Hitchhiker's_Guide",
                                  "https://example.com/caf\xC3\xA9"};
  for (const auto& url : accepted) {
    Recorder r;
    auto answer = open_url(url, r.launcher());
    ASSERT_TRUE(answer) << url << ": " << answer.error();
    EXPECT_EQ(*answer, Json::parse(R"({"ok":true})"));
    ASSERT_EQ(r.starts.size(), 1u);
    const ChildCommand& cmd = r.starts[0].cmd;
    // Links are handed over without waiting, so a browser that stays open does not hold up the
    // answer.
    EXPECT_FALSE(r.starts[0].wait);
#ifdef _WIN32
    EXPECT_TRUE(lower_ascii(cmd.program).ends_with("\\explorer.exe")) << cmd.program;
    // Characters 1 and 2 of a full path such as "C:\Windows\explorer.exe" are ":\". A bare program
    // name would leave the choice of file to the system's search.
    EXPECT_EQ(cmd.program.substr(1, 2), ":\\");
    EXPECT_TRUE(cmd.args.empty());
    // The link goes into the raw command line between quotes. That holds together because a link
    // containing a quote is refused, as the list below checks.
    EXPECT_EQ(cmd.raw_args, "\"" + url + "\"");
#else
    EXPECT_EQ(cmd.program, "xdg-open");
    EXPECT_EQ(cmd.args, std::vector<std::string>{url});
#endif
  }

  const std::string refused[] = {"http://example.com",
                                 "HTTPS://example.com",
                                 "Https://example.com",
                                 "https:/example.com",
                                 " https://example.com",
                                 "",
                                 "ftp://example.com",
                                 "file:///etc/passwd",
                                 "mailto:",
                                 "mailto:someone@example.com",
                                 mail + ".evil.example",
                                 mail + "x",
                                 "MAILTO:" + mail.substr(7),
                                 "https://a b",
                                 "https://a\"b",
                                 "https://a\xE2\x80\xAE"
                                 "exe.png",                // U+202E
                                 "https://a\xE2\x80\xAB",  // U+202B
                                 "https://a\xE2\x81\xA6"
                                 "b",                      // U+2066
                                 "https://a\xE2\x81\xA9",  // U+2069
                                 "https://a\xE2\x80\x8E"
                                 "b",  // U+200E
                                 "https://a\xE2\x80\x8B"
                                 "b",  // U+200B
                                 "https://a\xE2\x81\xA0"
                                 "b",  // U+2060
                                 "https://a\xEF\xBB\xBF"
                                 "b",  // U+FEFF
                                 "https://a\xD8\x9C"
                                 "b",  // U+061C
                                 "https://a\nb",
                                 "https://a\r\nb",
                                 "https://a\tb",
                                 "https://a\x7f",
                                 "https://a\xC2\x85",
                                 "https://a\xC2\xA0",
                                 "https://a\xE2\x80\xA8",
                                 "https://a\xE3\x80\x80",
                                 "https://a\xFF",
                                 std::string("https://a\0b", 11),
                                 mail + "?subject=a b",
                                 "https://x\" /select,\"C:\\"};
  for (const auto& url : refused) {
    Recorder r;
    auto answer = open_url(url, r.launcher());
    ASSERT_FALSE(answer) << url;
    EXPECT_EQ(answer.error(), "Only https links can be opened.");
    // The refusal has to come before the launcher is called; an error returned after a start would
    // be too late.
    EXPECT_TRUE(r.starts.empty()) << url;
  }
}

// ---- open_path ---------------------------------------------------------------

#ifndef _WIN32
std::string percent_decode(std::string_view text) {
  // Turns %XX back into bytes so that an address can be compared with the path it came from:
  // "a%20b" gives "a b".
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // An escape needs two characters after the sign. In "a%20" the sign is at 1 and 1 + 2 < 4, so
    // it is decoded; in "a%2" it is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      // std::stoi throws when the first of the two characters is no hex digit, so a per cent sign
      // that was left unescaped in an address usually ends the test with an exception.
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      // Steps over the two digits, and the loop's own step over the sign; otherwise the digits
      // would be copied as text as well.
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}
#endif

// With select the item is to be shown in its folder. Explorer has a switch for that; on Linux the
// address of the parent folder is opened instead.
TEST(OpenPath, OneArgumentThatOnlyNamesThePath) {
  struct Case {
    std::string path;
    bool select;
    std::string expected;  // Windows: Explorer's command line; Linux: the address
  };
#ifdef _WIN32
  // Quotes are dropped and each "/" becomes "\" before the path is put between quotes. So C:\x"
  // /select,"D:\y turns into "C:\x \select,D:\y": the text can neither close the quotes nor bring
  // in a switch of its own. The one real switch, /select, stands outside the quotes.
  const Case cases[] = {
      {"C:\\Users\\Ann\\My Files\\x.txt", false, "\"C:\\Users\\Ann\\My Files\\x.txt\""},
      {"C:\\Users\\Ann\\My Files\\x.txt", true, "/select,\"C:\\Users\\Ann\\My Files\\x.txt\""},
      {"C:\\a\"b\"\\c", true, "/select,\"C:\\ab\\c\""},
      {"C:/Users/Ann", false, "\"C:\\Users\\Ann\""},
      {"\"; rm -rf ~", false, "\"; rm -rf ~\""},
      {"&calc", false, "\"&calc\""},
      {"-rf", true, "/select,\"-rf\""},
      {"a\nb", false, "\"a\nb\""},
      {"/root,C:\\", false, "\"\\root,C:\\\""},
      {"C:\\x\" /select,\"D:\\y", false, "\"C:\\x \\select,D:\\y\""},
      {"%PATH%|more", false, "\"%PATH%|more\""},
  };
#else
  // Bytes are escaped one by one, so the two bytes of an accented letter become %C3%A9, while the
  // slashes between folders stay. A slash at the end does not count as a level: selecting
  // "/home/ann/My Files/" opens "/home/ann". The root has no parent and stays "/".
  const Case cases[] = {
      {"/home/ann/My Files/x.txt", false, "file:///home/ann/My%20Files/x.txt"},
      {"/home/ann/My Files/x.txt", true, "file:///home/ann/My%20Files"},
      {"/home/ann/My Files/", true, "file:///home/ann"},
      {"/home/a\"nn\"/x", false, "file:///home/ann/x"},
      {"/tmp/&calc;x", false, "file:///tmp/%26calc%3Bx"},
      {"/tmp/a\nb", false, "file:///tmp/a%0Ab"},
      {"/tmp/caf\xC3\xA9", false, "file:///tmp/caf%C3%A9"},
      {"/", true, "file:///"},
  };
#endif
  for (const auto& c : cases) {
    Recorder r;
    auto answer = open_path(c.path, c.select, r.launcher());
    ASSERT_TRUE(answer) << c.path << ": " << answer.error();
    EXPECT_EQ(*answer, Json::parse(R"({"ok":true})"));
    ASSERT_EQ(r.starts.size(), 1u);
    const ChildCommand& cmd = r.starts[0].cmd;
    EXPECT_FALSE(r.starts[0].wait);
#ifdef _WIN32
    EXPECT_TRUE(lower_ascii(cmd.program).ends_with("\\explorer.exe")) << cmd.program;
    EXPECT_TRUE(cmd.args.empty());
    EXPECT_EQ(cmd.raw_args, c.expected) << c.path;
#else
    EXPECT_EQ(cmd.program, "xdg-open");
    EXPECT_EQ(cmd.args, std::vector<std::string>{c.expected}) << c.path;
#endif
  }
}

// Each text is tried with and without select, because the two forms build the command differently.
TEST(OpenPath, HostileTextsStayOnePath) {
  for (const auto& path : kHostile) {
    for (bool select : {false, true}) {
      Recorder r;
      ASSERT_TRUE(open_path(path, select, r.launcher())) << path;
      // at() throws when nothing was recorded, which fails the test instead of reading past an
      // empty list.
      const ChildCommand& cmd = r.starts.at(0).cmd;
#ifdef _WIN32
      // One quoted token (after /select,), no quote inside, no "/" to read as a switch.
      std::string_view raw = cmd.raw_args;
      if (select) {
        ASSERT_TRUE(raw.starts_with("/select,")) << raw;
        // "/select," is 8 characters; what remains must be the quoted path alone.
        raw.remove_prefix(8);
      }
      // A lone quote would pass as both first and last character, and size() - 2 below would wrap
      // around to a huge length.
      ASSERT_GE(raw.size(), 2u);
      EXPECT_EQ(raw.front(), '"');
      EXPECT_EQ(raw.back(), '"');
      std::string_view inside = raw.substr(1, raw.size() - 2);
      EXPECT_EQ(inside.find_first_of("\"/"), std::string_view::npos) << raw;
#else
      // An absolute file address without a blank, quote or line break that
      // reads back as the path (or its folder), quotes removed.
      ASSERT_EQ(cmd.args.size(), 1u);
      const std::string& address = cmd.args[0];
      ASSERT_TRUE(address.starts_with("file:///")) << address;
      EXPECT_EQ(address.find_first_of(" \"'\n\t;&|<>`$"), std::string::npos) << address;
      std::string unquoted = path;
      std::erase(unquoted, '"');
      // Texts such as "-rf" are relative, so the address is expected to name them below the
      // working folder, with "." and ".." resolved.
      fs::path full = fs::absolute(unquoted).lexically_normal();
      if (select) full = full.parent_path();
      EXPECT_EQ(percent_decode(address.substr(7)), full.string()) << path;
#endif
    }
  }
}

// A program that could not be started: Windows shows the system's text;
// Linux, whose opener belongs to the desktop's set-up, says what is missing
// in a sentence and logs the system's words.
TEST(OpenPathAndUrl, AStartFailureIsTheSystemsTextOrASentence) {
  test::FakeTools tools;
  const std::string denied = "Access is denied. (os error 5)";
  // Each case holds the call as a function of the launcher, so the same call can run first against
  // the Recorder and then against the real platform::launch.
  const struct {
    std::function<Result<Json>(const platform::Launcher&)> open;
    std::string sentence;
  } cases[] = {
      {[](const platform::Launcher& l) { return open_path("/x", false, l); },
       "Couldn't open it: no file manager is set up to show it."},
      {[](const platform::Launcher& l) { return open_path("/x/y", true, l); },
       "Couldn't open it: no file manager is set up to show it."},
      {[](const platform::Launcher& l) { return open_url("https://example.com", l); },
       "Couldn't open the link: no program is set up to open links."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sentence);
    Recorder r;
    // An error in place of a ChildOutput means the program never ran, which is different from one
    // that ended with a failure code.
    r.answer = err(denied);
    auto answer = c.open(r.launcher());
    ASSERT_FALSE(answer);
#ifdef _WIN32
    EXPECT_EQ(answer.error(), denied);
#else
    EXPECT_EQ(answer.error(), c.sentence);
    // The user's sentence leaves out the system's words, so the log has to end with them.
    EXPECT_TRUE(tools.log().ends_with(" couldn't start: " + denied + "\n")) << tools.log();
    // The real start, on a system without the opener.
    TempDir bin;
    // PATH names just an empty folder, so xdg-open cannot be found even on a machine that has it.
    test::ScopedEnv only("PATH", platform::path_to_utf8(bin.path()));
    auto missing = c.open(platform::launch);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), c.sentence);
    // Only the start of the log line is compared here, because the words after it come from the
    // real system.
    EXPECT_NE(tools.log().find(" ERROR xdg-open couldn't start: "), std::string::npos)
        << tools.log();
#endif
  }
}

// ---- open_tool ---------------------------------------------------------------

TEST(OpenTool, UnknownIdsStartNothing) {
  // Ids are matched exactly: other letter case, a blank at the end or an added underscore makes an
  // id unknown. Names of real programs such as "cmd" are no ids either, so a caller cannot name a
  // program to run.
  for (const char* which :
       {"TaskMgr", "taskmgr ", "", "wsl_config", "WSLCONFIG", "cmd", "notepad"}) {
    Recorder r;
    auto answer = open_tool(which, r.launcher());
    ASSERT_FALSE(answer) << which;
    EXPECT_EQ(answer.error(), "Unknown tool");
    EXPECT_TRUE(r.starts.empty());
  }
}

// The id is what open_tool is given. The target and the extra arguments are what Windows is asked
// to start; on Linux the target appears in the error sentence.
struct ToolCase {
  const char* id;
  const char* target;
  std::vector<std::string> extra;
};

// "wslconfig" is absent because it takes another way: its file may have to be written first, and
// Notepad is started without cmd.exe. A tool added here is covered by the table-driven tests of
// both platforms.
const ToolCase kTools[] = {
    {"taskmgr", "taskmgr.exe", {}},
    {"taskmgr_startup", "taskmgr.exe", {"/0", "/startup"}},
    {"services", "services.msc", {}},
    {"task_scheduler", "taskschd.msc", {}},
    {"disk_management", "diskmgmt.msc", {}},
    {"reliability", "perfmon.exe", {"/rel"}},
    {"recycle_bin", "shell:RecycleBinFolder", {}},
    {"game_mode", "ms-settings:gaming-gamemode", {}},
    {"apps_settings", "ms-settings:appsfeatures", {}},
    {"windows_update", "ms-settings:windowsupdate", {}},
    {"power_settings", "ms-settings:powersleep", {}},
    {"storage_settings", "ms-settings:storagesense", {}},
    {"startup_settings", "ms-settings:startupapps", {}},
    {"windows_security", "windowsdefender://threat", {}},
    {"display_advanced", "ms-settings:display-advanced", {}},
    {"graphics_settings", "ms-settings:display-advancedgraphics", {}},
};

// The profile folder of the WSL file, with characters that cmd.exe would read.
class WslConfig : public ::testing::Test {
 protected:
  // The order of these members matters: each one below is built from those above it, and the
  // folder has to exist for as long as the variable points into it.
  test::TempDir home_;
  // Only the name is set here. A test that needs the folder creates it, so the others see a
  // profile path that does not exist.
  fs::path profile_ = home_.path() / "Ann & Bob %PATH%";
  fs::path file_ = profile_ / ".wslconfig";
  test::ScopedEnv env_{"USERPROFILE", platform::path_to_utf8(profile_)};
};

// Without a profile folder given as a full path the file would be written
// into, and Notepad would open it from, the working folder.
TEST_F(WslConfig, WithoutAFullProfilePathNothingIsWrittenOrOpened) {
  // An empty working folder of its own makes a stray file visible, whatever it is called.
  test::TempDir work;
  fs::path old_work = fs::current_path();
  fs::current_path(work.path());
  // No value stands for an unset variable, which is tried beside an empty one and relative paths
  // with either slash.
  std::vector<std::optional<std::string>> profiles = {std::nullopt, "", "Users\\Ann", "Users/Ann"};
#ifdef _WIN32
  // These look rooted but are not full paths: "C:" and "C:Users\Ann" depend on the current folder
  // of that drive, "\Users\Ann" on the current drive.
  for (const char* p : {"C:", "C:Users\\Ann", "\\Users\\Ann"}) profiles.emplace_back(p);
#endif
  for (const auto& profile : profiles) {
    // Replaces the full path that the fixture has put into the same variable.
    test::ScopedEnv env("USERPROFILE", profile);
    Recorder r;
    auto answer = open_tool("wslconfig", r.launcher());
    ASSERT_FALSE(answer) << profile.value_or("(unset)");
    EXPECT_EQ(answer.error(),
              "Trovik couldn't find your user folder, so it can't open the WSL settings file.");
    EXPECT_TRUE(r.starts.empty());
    EXPECT_TRUE(fs::is_empty(work.path())) << profile.value_or("(unset)");
  }
  // The working folder belongs to the whole process, so later tests would otherwise run in the
  // temporary one.
  fs::current_path(old_work);
}

#ifdef _WIN32

// Tools, folders, files and links open with the system's own error mode: a
// tool that cannot find a disk or a file shows the system's box, which this
// program hides for itself.
TEST_F(WslConfig, WhatTheUserOpensShowsTheSystemsErrorBoxes) {
  fs::create_directories(profile_);
  Recorder r;
  for (const auto& c : kTools) ASSERT_TRUE(open_tool(c.id, r.launcher())) << c.id;
  ASSERT_TRUE(open_tool("wslconfig", r.launcher()));
  ASSERT_TRUE(open_path("C:\\Users", false, r.launcher()));
  ASSERT_TRUE(open_path("C:\\Users\\x.txt", true, r.launcher()));
  ASSERT_TRUE(open_url("https://example.com/", r.launcher()));
  // One Recorder collects everything: the 16 tools of the table, then the WSL file, two paths and
  // a link, which makes 20. The count ensures that the loop below has looked at each of them.
  ASSERT_EQ(r.starts.size(), std::size(kTools) + 4);
  for (const auto& start : r.starts) {
    EXPECT_TRUE(start.cmd.default_error_mode) << start.cmd.program << " " << start.cmd.raw_args;
  }
}

// The tools go through "start" because several targets are .msc files or ms-settings: links, which
// have to be opened by their registered handler and are no programs themselves.
TEST(OpenTool, EveryToolThroughStartInCmd) {
  for (const auto& c : kTools) {
    Recorder r;
    auto answer = open_tool(c.id, r.launcher());
    ASSERT_TRUE(answer) << c.id << ": " << answer.error();
    EXPECT_EQ(*answer, Json::parse(R"({"ok":true})"));
    ASSERT_EQ(r.starts.size(), 1u);
    const ChildCommand& cmd = r.starts[0].cmd;
    // Unlike links and paths, tools are waited for: cmd.exe ends soon after starting the tool, and
    // its code and error text tell whether that worked.
    EXPECT_TRUE(r.starts[0].wait);
    EXPECT_TRUE(lower_ascii(cmd.program).ends_with("\\system32\\cmd.exe")) << cmd.program;
    EXPECT_EQ(cmd.program.substr(1, 2), ":\\");
    // The empty argument is the window title. "start" takes a first quoted argument as the title,
    // so without it a quoted target could be mistaken for one.
    std::vector<std::string> args = {"/c", "start", "", c.target};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(cmd.args, args) << c.id;
    EXPECT_TRUE(cmd.raw_args.empty());
  }
}

TEST(OpenTool, WhatCmdSaysOnFailure) {
  struct Case {
    Result<ChildOutput> run;
    std::string message;
  };
  // The third field is the text used for the message. It is trimmed, and when only blanks are left
  // a sentence naming the target replaces it; the second field is not used. A byte that is not
  // UTF-8, \xFF, becomes the replacement character EF BF BD. A cmd.exe that never started gets the
  // "Couldn't open" sentence with the system's words.
  const Case cases[] = {
      {ChildOutput{1, "", "  The system cannot find the file ms-settings:x.\r\n"},
       "The system cannot find the file ms-settings:x."},
      {ChildOutput{1, "ignored", " \r\n"}, "Windows couldn't open taskmgr.exe."},
      {ChildOutput{9009, "", "bad \xFF byte"}, "bad \xEF\xBF\xBD byte"},
      {err("Access is denied. (os error 5)"),
       "Couldn't open taskmgr.exe: Access is denied. (os error 5)"},
  };
  for (const auto& c : cases) {
    Recorder r;
    r.answer = c.run;
    auto answer = open_tool("taskmgr", r.launcher());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.message);
  }
}

// Goes through the states of the file in order with one Recorder: missing, present, impossible to
// write, and at last a Notepad that does not start.
TEST_F(WslConfig, WritesAMissingFileAndOpensItInNotepadDirectly) {
  fs::create_directories(profile_);
  Recorder r;
  auto answer = open_tool("wslconfig", r.launcher());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(read_file(file_),
            "[wsl2]\r\n# Cap the WSL/Docker VM so it can't take all your RAM.\r\nmemory=4GB\r\n");
  ASSERT_EQ(r.starts.size(), 1u);
  const ChildCommand& cmd = r.starts[0].cmd;
  // Notepad stays open as long as the user edits, so it is not waited for.
  EXPECT_FALSE(r.starts[0].wait);
  EXPECT_TRUE(lower_ascii(cmd.program).ends_with("\\system32\\notepad.exe")) << cmd.program;
  // The path is a single argument and does not pass through cmd.exe, which would act on the "&"
  // and expand the "%PATH%" in the folder's name.
  EXPECT_EQ(cmd.args, std::vector<std::string>{platform::path_to_utf8(file_)});

  // An existing file is opened as it is.
  write_file(file_, "[wsl2]\nmemory=8GB\n");
  ASSERT_TRUE(open_tool("wslconfig", r.launcher()));
  // The user's own settings must survive: 8GB stays, and the 4GB template is for a missing file
  // only.
  EXPECT_EQ(read_file(file_), "[wsl2]\nmemory=8GB\n");

  // A file that cannot be written is still opened.
  fs::remove_all(profile_);
  // The profile folder is gone, so the template has nowhere to go. The folder is not created for
  // it, and the failed write does not stop Notepad from being started.
  ASSERT_TRUE(open_tool("wslconfig", r.launcher()));
  EXPECT_FALSE(fs::exists(file_));
  // One start for each of the three states so far.
  EXPECT_EQ(r.starts.size(), 3u);

  r.answer = err("gone (os error 2)");
  auto failed = open_tool("wslconfig", r.launcher());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Couldn't open notepad.exe: gone (os error 2)");
}

// The lists as a started program reads them back: the fake tool records the
// arguments its C runtime parsed from the command line.
TEST_F(WslConfig, ArgumentsArriveAsBuilt) {
  test::FakeTools tools;
  fs::path fake = test::fakes_dir() / "powershell.exe";
  // Only the program is exchanged; args and raw_args stay as the opener built them, so the fake
  // receives the same command line tail. An ASSERT in here leaves just the lambda, and a run that
  // failed then shows up in the count of runs below.
  auto run_as_fake = [&](ChildCommand cmd) {
    cmd.program = platform::path_to_utf8(fake);
    auto run = platform::run_child(cmd);
    ASSERT_TRUE(run) << run.error();
  };
  Recorder r;
  ASSERT_TRUE(open_tool("taskmgr_startup", r.launcher()));
  run_as_fake(r.starts.back().cmd);
  ASSERT_TRUE(open_path("C:\\Users\\Ann\\My Files\\a&b.txt", true, r.launcher()));
  run_as_fake(r.starts.back().cmd);
  ASSERT_TRUE(open_path("C:\\x\" & calc & \"", false, r.launcher()));
  run_as_fake(r.starts.back().cmd);
  ASSERT_TRUE(open_url("https://example.com/?a=1,b&c=%20", r.launcher()));
  run_as_fake(r.starts.back().cmd);
  fs::create_directories(profile_);
  ASSERT_TRUE(open_tool("wslconfig", r.launcher()));
  run_as_fake(r.starts.back().cmd);

  auto runs = tools.runs("powershell");
  // The runs are compared in the order in which they were made, so a new call above shifts the
  // indexes.
  ASSERT_EQ(runs.size(), 5u);
  EXPECT_EQ(runs[0],
            (std::vector<std::string>{"/c", "start", "", "taskmgr.exe", "/0", "/startup"}));
  // The quotes after "/select," are gone once the line is parsed, and the blank in "My Files" has
  // not split the argument.
  EXPECT_EQ(runs[1], (std::vector<std::string>{"/select,C:\\Users\\Ann\\My Files\\a&b.txt"}));
  // Both quotes of the input were removed, so "& calc &" is plain text within one argument, with
  // its last blank kept.
  EXPECT_EQ(runs[2], (std::vector<std::string>{"C:\\x & calc & "}));
  EXPECT_EQ(runs[3], (std::vector<std::string>{"https://example.com/?a=1,b&c=%20"}));
  EXPECT_EQ(runs[4], (std::vector<std::string>{platform::path_to_utf8(file_)}));
}

// The real cmd.exe starts a program that keeps running (nvidia-smi's fake,
// standing in for the tool); open_tool answers once cmd has ended.
TEST(OpenTool, AnswersWhileTheToolRuns) {
  test::FakeTools tools;
  tools.set("nvidia-smi.sleep", "60000");
  std::string stand_in = platform::path_to_utf8(test::fakes_dir() / "nvidia-smi.exe");
  auto launch_stand_in = [&](const ChildCommand& cmd, bool wait) {
    // The command arrives as const, so the target is exchanged in a copy; the rest of the line is
    // what open_tool built.
    ChildCommand changed = cmd;
    changed.args[3] = stand_in;  // the target after "/c", "start" and the title
    return platform::launch(changed, wait);
  };
  auto answer = open_tool("taskmgr", launch_stand_in);
  ASSERT_TRUE(answer) << answer.error();
  // cmd.exe does not wait for what "start" launches, so the tool may report its id only after
  // open_tool has answered.
  auto tool = tools.wait_for_pid("nvidia-smi.pid");
  ASSERT_TRUE(tool) << "cmd did not start the tool";
  EXPECT_TRUE(platform::process_running(*tool));
  // The tool does not depend on cmd.exe and would go on running after the test.
  platform::kill_by_pid(*tool, 1);
}

#else

TEST(OpenTool, WindowsToolsFailClearlyHere) {
  for (const auto& c : kTools) {
    // The bin is the one entry of the table with a counterpart on Linux; the next tests cover it.
    if (std::string_view(c.id) == "recycle_bin") continue;
    Recorder r;
    auto answer = open_tool(c.id, r.launcher());
    ASSERT_FALSE(answer) << c.id;
    // The sentence names the target and not the id: "taskmgr_startup" is reported as
    // "taskmgr.exe".
    EXPECT_EQ(answer.error(), std::string("Couldn't open ") + c.target +
                                  ": it's a Windows tool, and this system has none.");
    EXPECT_TRUE(r.starts.empty());
  }
}

// The Recycle Bin's place here is the desktop's Trash, which its opener shows
// within a bounded wait.
TEST(OpenTool, TheBinOpensTheTrash) {
  Recorder r;
  auto answer = open_tool("recycle_bin", r.launcher());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, Json::parse(R"({"ok":true})"));
  ASSERT_EQ(r.starts.size(), 1u);
  EXPECT_EQ(r.starts[0].cmd.program, "xdg-open");
  EXPECT_EQ(r.starts[0].cmd.args, std::vector<std::string>{"trash:///"});
  // Links and paths are not waited for on Linux, but this one is, so that the opener's exit code
  // can be turned into an error.
  EXPECT_TRUE(r.starts[0].wait);
  // Since open_tool waits here, an opener that hangs would block it without a limit.
  EXPECT_EQ(r.starts[0].cmd.time_limit_ms, platform::kOpenerTimeLimitMs);
}

// What an opener prints when it finds nothing to show the Trash with is the
// errors of every browser it tried: the user gets one sentence, the log the
// opener's own words.
TEST(OpenTool, AnOpenerThatFailsSaysOneSentence) {
  const std::string sentence = "Couldn't open the Trash: no file manager is set up to show it.";
  // Whatever goes wrong, the user's sentence is the same and only the log differs. With the fourth
  // field true the run counts as cut off: the log then says "did not end within 5 s" and leaves
  // out the code 137. An opener that printed nothing leaves the log line ending in ": ".
  const struct {
    Result<ChildOutput> run;
    std::string error;
    std::string logged;  // what the log's line ends with
  } failures[] = {
      // No opener at all: no file manager to show it either.
      {err("No such file or directory (os error 2)"), sentence,
       "xdg-open trash:/// couldn't start: No such file or directory (os error 2)\n"},
      {ChildOutput{4, "", "", false, false}, sentence, "xdg-open trash:/// ended with code 4: \n"},
      {ChildOutput{4, "", "gio: trash:///: Operation not supported\n", false, false}, sentence,
       "xdg-open trash:/// ended with code 4: gio: trash:///: Operation not supported\n"},
      {ChildOutput{137, "", "firefox: not found\n", true, false}, sentence,
       "xdg-open trash:/// did not end within 5 s: firefox: not found\n"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.error);
    test::FakeTools tools;
    Recorder failing;
    failing.answer = f.run;
    auto failed = open_tool("recycle_bin", failing.launcher());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), f.error);
    const std::string log = tools.log();
    EXPECT_TRUE(log.ends_with(" ERROR " + f.logged)) << log;
  }
}

// The real opener's run: one that prints its tries and fails, and one that
// never ends, each answered within the bound (here made short) and ended.
TEST(OpenTool, TheOpenersRunIsBounded) {
  test::FakeTools tools;
  TempDir bin;
  const fs::path opener = bin.path() / "xdg-open";
  const fs::path ran = bin.path() / "ran";
  // The folder comes first, so its xdg-open is found before a real one, while the scripts can
  // still find dirname and sleep further along.
  test::ScopedEnv path("PATH", test::path_with_first(bin.path()));
  auto launch_short = [](const ChildCommand& cmd, bool wait) {
    ChildCommand bounded = cmd;
    // Long enough for the opener to start and say its id on a loaded machine.
    if (bounded.time_limit_ms != 0) bounded.time_limit_ms = 3000;
    return platform::launch(bounded, wait);
  };
  // The first script's lines are joined with blanks in the log, which keeps the entry on one line.
  // The second writes its shell's id to "ran" and then becomes sleep through exec, so the id stays
  // that of the sleeping process. The log says 5 s although the run is cut at 3000 ms, because
  // launch_short changes a copy that open_tool never sees.
  const struct {
    const char* script;
    const char* logged;
  } openers[] = {
      {"for b in firefox iceweasel seamonkey epiphany konqueror chromium lynx w3m; do\n"
       "  echo \"xdg-open: $b: not found\" >&2; done\n"
       "echo \"xdg-open: no method available for opening '$1'\" >&2; exit 3\n",
       "ended with code 3: xdg-open: firefox: not found xdg-open: iceweasel"},
      {"echo $$ >\"$(dirname \"$0\")/ran\"; exec sleep 60\n", "did not end within 5 s: "},
  };
  for (const auto& o : openers) {
    SCOPED_TRACE(o.script);
    write_file(opener, std::string("#!/bin/sh\n") + o.script);
    // A new file is not executable by default, and the system would refuse to start the script.
    fs::permissions(opener, fs::perms::owner_all);
    auto failed = open_tool("recycle_bin", launch_short);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Couldn't open the Trash: no file manager is set up to show it.");
    EXPECT_NE(tools.log().find(" ERROR xdg-open trash:/// " + std::string(o.logged)),
              std::string::npos)
        << tools.log();
  }
  // The opener that never ended was ended with its run.
  const std::string pid = test::read_file(ran);
  // With an empty id the next check would look at /proc/ itself, which exists and says nothing
  // about the opener.
  ASSERT_FALSE(pid.empty());
  // echo ended the id with a line break, which is cut off here. A process that was ended but not
  // yet waited for keeps its entry in /proc, so a missing entry shows that it was collected too.
  EXPECT_FALSE(fs::exists("/proc/" + pid.substr(0, pid.find('\n'))));
  // A system without the opener.
  fs::remove(opener);
  // This time the folder is the whole PATH and the script has been removed, so a real xdg-open on
  // the machine is not found either.
  test::ScopedEnv only("PATH", platform::path_to_utf8(bin.path()));
  auto missing = open_tool("recycle_bin", platform::launch);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Couldn't open the Trash: no file manager is set up to show it.");
}

// The profile folder exists here, so the file is absent because open_tool gave up before writing,
// not because the write failed.
TEST_F(WslConfig, NotepadIsMissingHereAndNothingIsWritten) {
  fs::create_directories(profile_);
  Recorder r;
  auto answer = open_tool("wslconfig", r.launcher());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "Couldn't open notepad.exe: it's a Windows tool, and this system has none.");
  EXPECT_FALSE(fs::exists(file_));
  EXPECT_TRUE(r.starts.empty());
}

#endif

}  // namespace
}  // namespace trovik::commands
