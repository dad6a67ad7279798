/*
 * Checks the helper that runs administrator jobs in a process of its own: the text encodings that
 * carry a request on a command line, the parsing that reads it back, and the modes that act on it.
 * The mode tests call run_admin_mode with an argument vector and the operations of a Recorder,
 * which notes calls instead of touching processes, registry or files, so both exit code and side
 * effects can be compared. The last tests go through run_admin_helper with a launcher that feeds
 * its parameters straight back into run_admin_mode. That launcher is set globally, so the fixture
 * clears it after each test.
 */
#include "admin/admin.h"

#include <gtest/gtest.h>

#include "base/hex.h"
#include "common/test_support.h"
#include "core/log.h"
#include "platform/elevate.h"
#include "platform/paths.h"

namespace trovik::admin {
namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

TEST(HexCodec, Encode) {
  EXPECT_EQ(hex_encode("HKLM:"), "484b4c4d3a");
  EXPECT_EQ(hex_encode(""), "");
  // Bytes above 0x7f must come out as two digits each; a signed char widened without a cast would
  // print as ffffffc3.
  EXPECT_EQ(hex_encode("\xC3\xA9\x7F"), "c3a97f");
}

TEST(HexCodec, Decode) {
  struct Case {
    const char* hex;
    std::optional<std::string> bytes;
  };
  // Digits of either case read. An odd length or one foreign character fails the whole text with
  // nullopt, which differs from "", a valid encoding of the empty string.
  const Case cases[] = {{"", ""},
                        {"00", std::string(1, '\0')},
                        {"484b4c4d3a", "HKLM:"},
                        {"4B", "K"},
                        {"fFc3", "\xFF\xC3"},
                        {"g0", std::nullopt},
                        {"0 ", std::nullopt},
                        {"-1", std::nullopt},
                        {"4", std::nullopt},
                        {"48a", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(hex_decode(c.hex), c.bytes) << c.hex;
  // The explicit length keeps the final zero byte; built from the pointer alone, the string would
  // end before it and the round trip would not cover it.
  const std::string bytes("\xC3\xA9\x7F\x00", 4);
  EXPECT_EQ(hex_decode(hex_encode(bytes)), bytes);
}

TEST(HexCodec, NextHexArgSkipsWhatDoesNotDecode) {
  // c328 is good hex but decodes to a broken UTF-8 sequence, so it is skipped too. The last
  // argument is written as two literals because a hex escape takes as many hex digits as follow,
  // and "41" would otherwise join \xA9.
  const std::vector<std::string> args = {"484b",
                                         "abc",
                                         "zz",
                                         "",
                                         "c328",
                                         "C3A9",
                                         "\xC3\xA9"
                                         "41"};
  // next_hex_arg moves this view forward past what it has read, skipped arguments included. The
  // loop has to test the optional and not the text, as the empty argument yields an engaged empty
  // string in the middle of the run.
  std::span<const std::string> rest(args);
  std::vector<std::string> got;
  while (auto text = next_hex_arg(rest)) got.push_back(*text);
  // odd length, not hex, invalid UTF-8 and a non-ASCII argument are skipped
  EXPECT_EQ(got, (std::vector<std::string>{"HK", "", "\xC3\xA9"}));
  EXPECT_TRUE(rest.empty());
}

TEST(ParseKillPids, Table) {
  struct Case {
    const char* text;
    std::vector<uint32_t> pids;
  };
  // Blanks and tabs around a piece are trimmed, and a piece that is not plain digits is dropped
  // without failing the rest. Order and duplicates are kept, so 12 comes out twice. 4294967295 is
  // the largest 32-bit value; one more is dropped, not wrapped to 0. Ids 0 to 4 are dropped even
  // when well formed.
  const Case cases[] = {
      {"", {}},
      {",,,", {}},
      {"12, 4,x, 99999999999 ,12 ", {12, 12}},
      {"5,4294967295,4294967296", {5, 4294967295u}},
      {" 7 ,\t8\t, 9a, -10, +11", {7, 8}},
      {"0,1,2,3,4", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_kill_pids(c.text), c.pids) << c.text;
}

TEST(CheckStartupLocation, Table) {
  struct Case {
    const char* root;
    const char* sub;
    const char* name;
    bool ok;
  };
  // Root and sub are matched exactly, case and colon included, while the name only has to be
  // non-empty. HKCU: passes here although the helper's startup mode refuses it later, so this
  // check alone does not decide what the helper will write.
  const Case cases[] = {
      {"HKCU:", "Run", "Tool", true},
      {"HKLM:", "Run32", "Tool", true},
      {"HKLM:", "StartupFolder", "a.lnk", true},
      {"hklm:", "Run", "Tool", false},
      {"HKLM", "Run", "Tool", false},
      {"HKLM:", "RunOnce", "Tool", false},
      {"HKCU:", "run", "Tool", false},
      {"HKCU:", "Run", "", false},
  };
  for (const auto& c : cases) {
    auto result = check_startup_location(c.root, c.sub, c.name);
    EXPECT_EQ(result.ok(), c.ok) << c.root << " " << c.sub << " " << c.name;
    if (!result) {
      EXPECT_EQ(result.error(), "Unknown startup item.");
    }
  }
}

TEST(StartupApproved, KeyAndValue) {
  EXPECT_EQ(startup_approved_key("Run32"),
            "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run32");
  // The enabled value ignores the time passed in: 2 followed by eleven zeros.
  auto on = startup_approved_value(true, 0x0123456789abcdefULL);
  EXPECT_EQ(Bytes(on.begin(), on.end()), (Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // The disabled value is 3, three zeros, then the 64-bit time with its lowest byte first, so
  // 0x0123456789abcdef starts with 0xef at offset 4.
  auto off = startup_approved_value(false, 0x0123456789abcdefULL);
  EXPECT_EQ(Bytes(off.begin(), off.end()),
            (Bytes{3, 0, 0, 0, 0xef, 0xcd, 0xab, 0x89, 0x67, 0x45, 0x23, 0x01}));
}

TEST(HelperParams, Texts) {
  // Each field is hex encoded, the flag too: 30 is the character "0" and 31 is "1". Names with
  // blanks or quotes therefore need no quoting on the command line.
  EXPECT_EQ(admin_startup_params("HKLM:", "Run", "Tool", false),
            "--admin-startup 484b4c4d3a 52756e 546f6f6c 30");
  EXPECT_EQ(admin_startup_params("HKCU:", "Run", "Tool", true),
            "--admin-startup 484b43553a 52756e 546f6f6c 31");
  const uint32_t pids[] = {12, 4000};
  // Only 12 has a start time here, so the two lists in the parameters may differ in length. With
  // no times at all the third argument is left out, not sent empty.
  const platform::ListedProcess listed[] = {{12, 1000}};
  EXPECT_EQ(admin_kill_params(pids, listed), "--admin-kill 12,4000 12:1000");
  EXPECT_EQ(admin_kill_params(pids, {}), "--admin-kill 12,4000");
  const std::string ids[] = {"windows_temp", "delivery_opt"};
  EXPECT_EQ(admin_cleanup_params(ids), "--admin-cleanup windows_temp,delivery_opt");
  // What the starting side sends splits back into the helper's arguments.
  EXPECT_EQ(
      platform::split_params(admin_startup_params("HKLM:", "Run", "Tool", false)),
      (std::vector<std::string>{"--admin-startup", "484b4c4d3a", "52756e", "546f6f6c", "30"}));
}

// Fake operations that record what the modes do.
struct Recorder {
  std::vector<uint32_t> terminated;
  // Filled together with terminated, so equal indexes belong to the same call.
  std::vector<uint64_t> checked_times;  // the start time of each termination
  std::vector<uint32_t> sleeps;
  std::vector<uint32_t> survivors;  // ids that still run after termination
  struct Write {
    bool machine;
    std::string key;
    std::string name;
    Bytes bytes;
  };
  std::vector<Write> writes;
  // What set_binary_value reports; the write is recorded either way.
  bool write_ok = true;
  std::vector<std::string> cleaned;
  // Bytes that each cleanup job claims to have freed.
  uint64_t freed_each = 0;

  // The operations hold a pointer to this Recorder, so it must stay in place and outlive them. The
  // tests keep it as a local and pass the result of ops() directly into the call.
  AdminOps ops() {
    AdminOps o;
    o.terminate = [this](uint32_t pid, uint64_t start_time) {
      terminated.push_back(pid);
      checked_times.push_back(start_time);
    };
    o.still_running = [this](const std::vector<uint32_t>& pids) {
      std::vector<uint32_t> out;
      // The answer follows the ids asked about, not survivors, so an id asked twice is returned
      // twice and counts twice in the kill mode's exit code.
      for (uint32_t p : pids) {
        if (std::find(survivors.begin(), survivors.end(), p) != survivors.end()) out.push_back(p);
      }
      return out;
    };
    o.sleep_ms = [this](uint32_t ms) { sleeps.push_back(ms); };
    o.set_binary_value = [this](bool machine, const std::string& key, const std::string& name,
                                std::span<const uint8_t> bytes) {
      writes.push_back({machine, key, name, Bytes(bytes.begin(), bytes.end())});
      return write_ok;
    };
    // A fixed time with eight distinct bytes, so a wrong byte order in the startup value shows up
    // in the comparison.
    o.now_filetime = [] { return 0x01d9aabbccddeeffULL; };
    o.cleanup_targets = [this] {
      std::vector<CleanupJob> jobs;
      for (auto [id, admin] : {std::pair{"user_temp", false},
                               {"windows_temp", true},
                               {"windows_update", true},
                               {"chrome", false}}) {
        // The job keeps its own string copy of the id, since it runs after this loop has ended. It
        // also checks that the mode hands on the time from now_filetime.
        jobs.push_back({id, admin, [this, id = std::string(id)](uint64_t now) {
                          EXPECT_EQ(now, 0x01d9aabbccddeeffULL);
                          cleaned.push_back(id);
                          return freed_each;
                        }});
      }
      return jobs;
    };
    return o;
  }
};

// Puts a program name at index 0, where the modes expect it; the switch is looked for at index 1.
std::vector<std::string> argv(std::initializer_list<const char*> rest) {
  std::vector<std::string> a{"trovik.exe"};
  a.insert(a.end(), rest.begin(), rest.end());
  return a;
}

TEST(HelperModes, NotAHelperSwitch) {
  Recorder r;
  for (const auto& args :
       {argv({}), argv({"--minimized"}), argv({"x", "--admin-kill"}), argv({"--ADMIN-KILL", "12"}),
        argv({" --admin-kill"}), std::vector<std::string>{}}) {
    // The result is an optional, so this asks whether any mode took the arguments. A mode that ran
    // and returned code 0 would still fail here. The switch must match exactly and stand directly
    // after the program name; an empty vector must be tolerated as well.
    EXPECT_FALSE(run_admin_mode(args, r.ops())) << args.size();
  }
  EXPECT_TRUE(r.terminated.empty());
  EXPECT_TRUE(r.sleeps.empty());
}

TEST(HelperModes, Kill) {
  struct Case {
    std::vector<std::string> args;
    std::vector<uint32_t> survivors;
    std::vector<uint32_t> terminated;
    uint32_t code;
  };
  // The exit code is the number of listed ids still running after the wait. In the third case the
  // list parses to 12, 12, and since 12 survives it is counted twice, giving 2. Termination
  // follows the order of the id list, whatever the order of survivors.
  const Case cases[] = {
      {argv({"--admin-kill"}), {}, {}, 0},
      {argv({"--admin-kill", ",,,", "4:1"}), {}, {}, 0},
      {argv({"--admin-kill", "12, 4,x, 99999999999 ,12 ", "12:7,4:7"}), {12}, {12, 12}, 2},
      {argv({"--admin-kill", "12, 4,x, 99999999999 ,12 ", "12:7,4:7"}), {}, {12, 12}, 0},
      {argv({"--admin-kill", "100,200,300", "100:1,200:2,300:3"}), {300, 100}, {100, 200, 300}, 2},
      // Without start times nothing is ended; what still runs is counted.
      {argv({"--admin-kill", "100,200"}), {200}, {}, 1},
  };
  for (const auto& c : cases) {
    Recorder r;
    r.survivors = c.survivors;
    EXPECT_EQ(run_admin_mode(c.args, r.ops()), c.code) << c.args.back();
    EXPECT_EQ(r.terminated, c.terminated) << c.args.back();
    // One wait of 800 ms takes place even when there was nothing to end.
    EXPECT_EQ(r.sleeps, std::vector<uint32_t>{800}) << c.args.back();
  }
}

TEST(HelperModes, KillEndsOnlyTheListedProcesses) {
  using Times = std::vector<uint64_t>;
  struct Case {
    const char* what;
    // nullopt leaves the argument out, while "" passes an empty one; both must end nothing.
    std::optional<std::string> handed;  // the third argument, when there is one
    std::vector<uint32_t> terminated;
    Times times;
  };
  const Case cases[] = {
      // An elevated helper may see none of the starting side's environment:
      // ids alone are never ended as they stand.
      {"no start times", std::nullopt, {}, {}},
      {"each with its time", "12:1000,13:2000", {12, 13, 12}, Times{1000, 2000, 1000}},
      {"an id without a time is left alone", "13:2000", {13}, Times{2000}},
      {"an empty list ends nothing", "", {}, {}},
      {"a time for an id not listed ends nothing", "14:1", {}, {}},
      {"broken pairs are skipped", "12:x,12,13:2000:1,:5,13:2000", {13}, Times{2000}},
  };
  for (const auto& c : cases) {
    Recorder r;
    // 12 is listed twice, so with a time for it there are two terminate calls, both carrying that
    // same time.
    auto args = argv({"--admin-kill", "12,13,12"});
    if (c.handed) args.push_back(*c.handed);
    run_admin_mode(args, r.ops());
    EXPECT_EQ(r.terminated, c.terminated) << c.what;
    EXPECT_EQ(r.checked_times, c.times) << c.what;
  }
}

TEST(KillTimes, BuiltAndReadBack) {
  // The second id is above the signed 32-bit range, and a start time of 0 is written and read like
  // any other.
  const platform::ListedProcess listed[] = {{12, 133'000'000'000'000'000ULL}, {4'000'000'000u, 0}};
  std::string text = admin_kill_times(listed);
  EXPECT_EQ(text, "12:133000000000000000,4000000000:0");
  EXPECT_EQ(parse_kill_times(text),
            (std::map<uint32_t, uint64_t>{{12, 133'000'000'000'000'000ULL}, {4'000'000'000u, 0}}));
  EXPECT_EQ(admin_kill_times({}), "");
  EXPECT_TRUE(parse_kill_times("").empty());
  // Out of range, blanks and signs do not read; a later pair wins.
  EXPECT_EQ(parse_kill_times("4294967296:1, 5:1,+6:1,7:-1,8:1,8:2"),
            (std::map<uint32_t, uint64_t>{{8, 2}}));
}

TEST(HelperModes, Startup) {
  const std::string hklm = hex_encode("HKLM:"), hkcu = hex_encode("HKCU:"), run = hex_encode("Run"),
                    tool = hex_encode("Tool"), on = hex_encode("1"), off = hex_encode("0");
  // The Recorder's fixed time, lowest byte first, after the 3 and three zeros.
  const Bytes disabled = {3, 0, 0, 0, 0xff, 0xee, 0xdd, 0xcc, 0xbb, 0xaa, 0xd9, 0x01};
  const Bytes enabled = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  struct Case {
    const char* what;
    std::vector<std::string> args;
    uint32_t code;
    std::optional<Recorder::Write> write;
  };
  const std::string key = startup_approved_key("Run");
  // Arguments that do not decode are dropped before counting, and exactly four must remain: root,
  // sub, name, flag. An empty name does decode, so it counts as the third value and is then
  // refused by the location check. Only the flag "1" enables; any other text disables. Code 90
  // means refused with no write attempted.
  const Case cases[] = {
      {"disable under HKLM",
       {"t", "--admin-startup", hklm, run, tool, off},
       0,
       Recorder::Write{true, key, "Tool", disabled}},
      // The helper's current user may be another administrator.
      {"HKCU refused", {"t", "--admin-startup", hkcu, run, tool, on}, 90, std::nullopt},
      {"upper-case hex",
       {"t", "--admin-startup", "484B4C4D3A", run, tool, on},
       0,
       Recorder::Write{true, key, "Tool", enabled}},
      {"odd-length argument skipped",
       {"t", "--admin-startup", hklm, "abc", run, tool, on},
       0,
       Recorder::Write{true, key, "Tool", enabled}},
      {"non-hex argument skipped",
       {"t", "--admin-startup", hklm, run, "zz", tool, on},
       0,
       Recorder::Write{true, key, "Tool", enabled}},
      {"\"true\" disables",
       {"t", "--admin-startup", hklm, run, tool, hex_encode("true")},
       0,
       Recorder::Write{true, key, "Tool", disabled}},
      {"\"01\" disables",
       {"t", "--admin-startup", hklm, run, tool, hex_encode("01")},
       0,
       Recorder::Write{true, key, "Tool", disabled}},
      {"no arguments", {"t", "--admin-startup"}, 90, std::nullopt},
      {"nothing decodes", {"t", "--admin-startup", "x", "yy"}, 90, std::nullopt},
      {"three arguments", {"t", "--admin-startup", hklm, run, tool}, 90, std::nullopt},
      {"five arguments", {"t", "--admin-startup", hklm, run, tool, on, on}, 90, std::nullopt},
      {"lower-case root",
       {"t", "--admin-startup", hex_encode("hklm:"), run, tool, on},
       90,
       std::nullopt},
      {"root without colon",
       {"t", "--admin-startup", hex_encode("HKLM"), run, tool, on},
       90,
       std::nullopt},
      {"other sub",
       {"t", "--admin-startup", hklm, hex_encode("RunOnce"), tool, on},
       90,
       std::nullopt},
      {"empty name", {"t", "--admin-startup", hklm, run, "", on}, 90, std::nullopt},
  };
  for (const auto& c : cases) {
    Recorder r;
    EXPECT_EQ(run_admin_mode(c.args, r.ops()), c.code) << c.what;
    if (!c.write) {
      EXPECT_TRUE(r.writes.empty()) << c.what;
      continue;
    }
    // Must be an ASSERT: with no write recorded, indexing writes[0] below would be undefined
    // behaviour.
    ASSERT_EQ(r.writes.size(), 1u) << c.what;
    EXPECT_EQ(r.writes[0].machine, c.write->machine) << c.what;
    EXPECT_EQ(r.writes[0].key, c.write->key) << c.what;
    EXPECT_EQ(r.writes[0].name, c.write->name) << c.what;
    EXPECT_EQ(r.writes[0].bytes, c.write->bytes) << c.what;
  }

  // A write that was attempted and failed gives 1, distinct from the 90 of a refused request.
  Recorder failing;
  failing.write_ok = false;
  EXPECT_EQ(run_admin_mode({"t", "--admin-startup", hklm, run, tool, on}, failing.ops()), 1u);
}

TEST(HelperModes, Cleanup) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    uint64_t freed_each;
    std::vector<std::string> cleaned;
    uint32_t code;
  };
  // Jobs run in the order of the target table, and ids of targets without the admin flag are
  // ignored. The code is the freed total in whole MiB: 3221225471 is one byte short of 3072 MiB,
  // hence 3071. In the capped case each job frees 2^63 bytes; a plain 64-bit sum of the two would
  // wrap to 0, yet the largest signed 32-bit value is expected.
  const Case cases[] = {
      {"admin targets only",
       argv({"--admin-cleanup", "windows_temp,user_temp"}),
       5 << 20,
       {"windows_temp"},
       5},
      {"table order, once each",
       argv({"--admin-cleanup", "windows_update,windows_temp,windows_temp"}),
       1 << 20,
       {"windows_temp", "windows_update"},
       2},
      {"pieces are not trimmed", argv({"--admin-cleanup", " windows_temp"}), 1 << 20, {}, 0},
      {"missing list", argv({"--admin-cleanup"}), 1 << 20, {}, 0},
      {"whole MiB, rounded down",
       argv({"--admin-cleanup", "windows_temp"}),
       3'221'225'471,
       {"windows_temp"},
       3071},
      {"capped",
       argv({"--admin-cleanup", "windows_temp,windows_update"}),
       UINT64_MAX / 2 + 1,
       {"windows_temp", "windows_update"},
       2'147'483'647},
  };
  for (const auto& c : cases) {
    Recorder r;
    r.freed_each = c.freed_each;
    EXPECT_EQ(run_admin_mode(c.args, r.ops()), c.code) << c.what;
    EXPECT_EQ(r.cleaned, c.cleaned) << c.what;
  }
}

// The starting side with a launcher that runs the helper in this process,
// without elevation.
class RunAdminHelper : public ::testing::Test {
 protected:
  void SetUp() override { core::open_log(); }
  // Clearing the launcher matters because the tests install lambdas that refer to their own
  // locals, which are gone by now. The log is closed here while data_ still exists, as members are
  // destroyed only after TearDown.
  void TearDown() override {
    set_admin_launcher(nullptr);
    core::close_log();
  }
  std::string log() const { return test::read_file(core::log_file_path()); }

  test::DataFolder data_;
};

TEST_F(RunAdminHelper, RunsTheHelperAndGivesItsCode) {
  Recorder r;
  // One of the two ids survives, which makes the expected exit code 1.
  r.survivors = {321};
  fs::path seen_exe;
  set_admin_launcher(
      [&](const fs::path& exe, std::string_view params, const HelperEnv&) -> Result<uint32_t> {
        seen_exe = exe;
        std::vector<std::string> args{platform::path_to_utf8(exe)};
        for (auto& a : platform::split_params(params)) args.push_back(a);
        // 255 stands for arguments that no mode recognised, so a broken command line cannot pass
        // for the expected code 1.
        return run_admin_mode(args, r.ops()).value_or(255);
      });
  const uint32_t pids[] = {321, 654};
  const platform::ListedProcess listed[] = {{321, 5}, {654, 6}};
  // log_admin_error hands the result through unchanged, so success and error can both be checked
  // after it.
  auto result = log_admin_error(run_admin_helper(admin_kill_params(pids, listed)));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, 1u);
  EXPECT_EQ(seen_exe, *platform::current_exe());
  EXPECT_EQ(r.terminated, (std::vector<uint32_t>{321, 654}));
  EXPECT_EQ(log().find("admin helper"), std::string::npos);
}

TEST_F(RunAdminHelper, LogsEveryErrorButCancelled) {
  struct Case {
    Error error;
    bool logged;
  };
  // Told apart by the code: a system message that reads "cancelled" is logged.
  const Case cases[] = {{platform::elevation_cancelled(), false},
                        {err("Windows didn't start the admin helper."), true},
                        {err("Access is denied. (os error 5)"), true},
                        {err("cancelled"), true}};
  for (const auto& c : cases) {
    set_admin_launcher([&](const fs::path&, std::string_view,
                           const HelperEnv&) -> Result<uint32_t> { return c.error; });
    // Only text added after this point is searched, so lines from earlier cases do not count. This
    // relies on the log only growing: substr throws if the file has become shorter.
    const std::string before = log();
    auto result = log_admin_error(run_admin_helper("--admin-kill 12"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error.message);
    EXPECT_EQ(result.error_code(), c.error.code);
    // The closing newline ties the match to the end of the line, so a message with something
    // appended would not be found.
    bool found =
        log().substr(before.size()).find(" ERROR admin helper: " + c.error.message + "\n") !=
        std::string::npos;
    EXPECT_EQ(found, c.logged) << c.error.message;
  }
}

}  // namespace
}  // namespace trovik::admin
