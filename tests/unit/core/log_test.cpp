#include "core/log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#ifndef _WIN32
#include "common/child_process.h"
#endif
#include "common/test_support.h"
#include "platform/env.h"
#include "platform/paths.h"

namespace trovik::core {
namespace {

namespace fs = std::filesystem;

using test::DataFolder;
using test::read_file;
using test::write_file;

TEST(FormatUtc, Table) {
  struct Case {
    uint64_t secs;
    const char* text;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {951'782'400, "2000-02-29T00:00:00Z"},
      {1'700'000'000, "2023-11-14T22:13:20Z"},
      {86'399, "1970-01-01T23:59:59Z"},
      {253'402'300'799, "9999-12-31T23:59:59Z"},
      {253'402'300'800, "10000-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_utc(c.secs), c.text) << c.secs;
  // The largest input still gives a date, not a crash.
  EXPECT_FALSE(format_utc(UINT64_MAX).empty());
}

TEST(FormatBytes, Table) {
  struct Case {
    uint64_t bytes;
    const char* text;
  };
  const Case cases[] = {
      {0, "0 KB"},
      {512, "0 KB"},  // a tie rounds to even
      {513, "1 KB"},
      {1'536, "2 KB"},
      {2'560, "2 KB"},
      {1'048'575, "1024 KB"},
      {1'048'576, "1 MB"},
      {1'073'741'823, "1024 MB"},
      {1'073'741'824, "1.0 GB"},
      {1'610'612'736, "1.5 GB"},
      {1'000'000'000'000, "931.3 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_bytes(c.bytes), c.text) << c.bytes;
}

TEST(UnixNow, FromFiletime) {
  constexpr uint64_t kEpoch = 116'444'736'000'000'000ULL;
  EXPECT_EQ(unix_from_filetime(0), 0u);
  EXPECT_EQ(unix_from_filetime(kEpoch - 1), 0u);
  EXPECT_EQ(unix_from_filetime(kEpoch), 0u);
  EXPECT_EQ(unix_from_filetime(kEpoch + 19'999'999), 1u);
  EXPECT_GT(unix_now(), 1'700'000'000u);
}

TEST(DataDir, FollowsLocalAppData) {
  DataFolder folder;
  EXPECT_EQ(data_dir(), folder.data());
  EXPECT_EQ(logs_dir(), folder.data() / "logs");
  EXPECT_EQ(log_file_path(), folder.data() / "logs" / "trovik.log");
}

TEST(DataDir, FallsBackWithoutLocalAppData) {
  test::ScopedEnv unset("LOCALAPPDATA", std::nullopt);
  EXPECT_EQ(data_dir(), platform::fallback_data_parent() / "Trovik");
#ifndef _WIN32
  test::ScopedEnv xdg("XDG_DATA_HOME", "/somewhere/data");
  EXPECT_EQ(data_dir(), fs::path("/somewhere/data/Trovik"));
#endif
}

// The log keeps one process-wide handle; each test opens it afresh in its own
// data folder.
class LogTest : public ::testing::Test {
 protected:
  void TearDown() override { close_log(); }
  std::string log_text() { return read_file(folder_.logs() / "trovik.log"); }
  DataFolder folder_;
};

TEST_F(LogTest, LineFormat) {
  open_log();
  write_log("INFO", "two\r\nlines\nhere");
  std::string text = log_text();
  std::regex line(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ INFO two\r lines here\n$)");
  EXPECT_TRUE(std::regex_match(text, line)) << text;
}

TEST_F(LogTest, RotationAtOneMebibyte) {
  struct Case {
    size_t size;
    bool moved;
  };
  for (auto c : {Case{1'048'576, false}, Case{1'048'577, true}}) {
    std::string old(c.size, 'x');
    write_file(folder_.logs() / "trovik.log", old);
    write_file(folder_.logs() / "trovik.1.log", "older copy");
    open_log();
    write_log("INFO", "after");
    std::string previous = read_file(folder_.logs() / "trovik.1.log");
    std::string current = log_text();
    if (c.moved) {
      EXPECT_EQ(previous, old);
      EXPECT_EQ(current.find('x'), std::string::npos);
    } else {
      EXPECT_EQ(previous, "older copy");
      EXPECT_EQ(current.substr(0, old.size()), old);
    }
    EXPECT_NE(current.find(" INFO after\n"), std::string::npos);
    close_log();  // release the file before the next case rewrites it
  }
}

TEST_F(LogTest, CrashFileAndLine) {
  open_log();
  crash_hook("boom", "main.cpp:12");
  crash_hook("", "main.cpp:13");
  std::string crash = read_file(folder_.logs() / "last-crash.txt");
  std::regex form(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ  at main\.cpp:13$)");
  EXPECT_TRUE(std::regex_match(crash, form)) << crash;  // the latest wins, no line break
  std::string text = log_text();
  EXPECT_NE(text.find("Z CRASH boom at main.cpp:12\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Z CRASH  at main.cpp:13\n"), std::string::npos) << text;
}

TEST_F(LogTest, PreviousCrashReportedOnceAndDeleted) {
  open_log();
  write_file(folder_.logs() / "last-crash.txt", "  2024-01-01T00:00:00Z boom at x:1\r\n");
  report_previous_crash();
  EXPECT_FALSE(fs::exists(folder_.logs() / "last-crash.txt"));
  report_previous_crash();
  std::string text = log_text();
  EXPECT_NE(text.find(" ERROR previous run crashed: 2024-01-01T00:00:00Z boom at x:1\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("crashed", text.find("crashed") + 1), std::string::npos);
}

TEST_F(LogTest, LogsPathThatIsAFile) {
  write_file(folder_.data() / "logs", "not a folder");
  open_log();
  write_log("INFO", "lost");
  crash_hook("lost too", "x:1");
  report_previous_crash();
  EXPECT_EQ(read_file(folder_.data() / "logs"), "not a folder");
}

#ifndef _WIN32
// A panic in a fresh run that ends the process: "ending" marks the process
// as ending first.
TROVIK_FRESH_BODY(late_panics) {
  const bool ending = arg == "ending";
  open_log();
  install_crash_hook();
  write_log("INFO", "child ran");
  if (ending) mark_process_ending();
  handle_panic(std::make_exception_ptr(Panic("late", std::source_location::current())));
  // Uncaught on a thread of its own: std::terminate.
  std::thread([]() noexcept(false) { panic("uncaught"); }).detach();
  // Running, that thread ends the process however long it takes on a
  // loaded machine; ending, it must not, and the wait gives it time.
  std::this_thread::sleep_for(std::chrono::milliseconds(ending ? 300 : 60'000));
  exit_process(7);
}

// Once the process is ending, a panic is no crash of the run: not in the log,
// no crash file, and an uncaught one on another thread leaves the exit code
// to the thread that ends the process. Each case runs afresh (the mark is for
// good); the run's "child ran" line shows it wrote to this log.
TEST_F(LogTest, PanicsWhileEndingAreNotCrashes) {
  struct Case {
    bool ending;
    int exit_code;
    bool recorded;
  };
  for (auto c : {Case{false, 101, true}, Case{true, 7, false}}) {
    SCOPED_TRACE(c.ending ? "ending" : "running");
    EXPECT_EQ(test::run_fresh("late_panics", c.ending ? "ending" : "running", std::nullopt).status,
              c.exit_code);
    std::string text = log_text();
    EXPECT_NE(text.find(" INFO child ran\n"), std::string::npos) << text;
    EXPECT_EQ(text.find(" CRASH late at log_test.cpp:") != std::string::npos, c.recorded) << text;
    EXPECT_EQ(text.find(" CRASH uncaught at log_test.cpp:") != std::string::npos, c.recorded)
        << text;
    EXPECT_EQ(fs::exists(folder_.logs() / "last-crash.txt"), c.recorded);
    fs::remove_all(folder_.logs());
  }
}
#endif

TEST(Panic, DescribeCarriesTextAndPlace) {
  auto info =
      describe_panic(std::make_exception_ptr(Panic("bad", std::source_location::current())));
  EXPECT_TRUE(info.has_message);
  EXPECT_EQ(info.message, "bad");
  EXPECT_NE(info.location.find("log_test.cpp:"), std::string::npos);
  auto none = describe_panic(std::make_exception_ptr(42));
  EXPECT_FALSE(none.has_message);
  EXPECT_EQ(none.message, "");
}

}  // namespace
}  // namespace trovik::core
