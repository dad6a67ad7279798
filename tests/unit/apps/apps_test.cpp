#include "commands/apps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <thread>

#ifndef _WIN32
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#include "admin/admin.h"
#include "app_state.h"
#include "base/utf8.h"
#include "common/test_support.h"
#include "core/log.h"
#include "logic/classify.h"
#include "platform/elevate.h"
#include "platform/launch.h"
#include "platform/paths.h"
#include "platform/priority.h"
#include "platform/process.h"
#include "platform/process_info.h"
#include "platform/terminate.h"
#include "store/store_test_support.h"
#include "winps/fake_tools.h"

namespace trovik::commands {
namespace {

namespace fs = std::filesystem;

using test::DataFolder;

// Refusals name the system in its own words.
#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

using test::read_file;

// Every snapshot names the apps in key order, as the sampler leaves them.
logic::LoadSnapshot snapshot(std::map<std::string, float> cpu_by_key) {
  logic::LoadSnapshot s;
  for (const auto& [key, cpu] : cpu_by_key) {
    s.apps.emplace_back(std::make_shared<const std::string>(key), logic::AppLoad{.cpu = cpu});
  }
  return s;
}

logic::AppGroup group(std::string key, logic::AppKind kind, std::vector<uint32_t> pids) {
  logic::AppGroup g;
  g.key = key;
  g.name = "App " + key;
  g.kind = kind;
  g.pids = std::move(pids);
  g.count = g.pids.size();
  return g;
}

// A data folder with an open log, so that changes and log lines land in it.
class Commands : public ::testing::Test {
 protected:
  void SetUp() override { core::open_log(); }
  void TearDown() override {
    admin::set_admin_launcher(nullptr);
    core::close_log();
  }
  std::string log() const { return read_file(core::log_file_path()); }
  std::vector<store::Change> changes() { return state_.changes->snapshot(); }
  void set_groups(std::vector<logic::AppGroup> groups) {
    state_.monitor->lock()->groups = std::move(groups);
  }
  // Puts the ids into the monitor's process table, as a sampling pass that
  // saw them would.
  void list_in_table(std::vector<uint32_t> pids) {
    auto monitor = state_.monitor->lock();
    for (uint32_t pid : pids) {
      logic::ProcessRecord record;
      record.entry.pid = pid;
      record.entry.start_time = 77;
      monitor->system.processes.push_back(record);
    }
    auto& table = monitor->system.processes;
    std::sort(table.begin(), table.end(),
              [](const logic::ProcessRecord& a, const logic::ProcessRecord& b) {
                return a.entry.pid < b.entry.pid;
              });
  }

  DataFolder folder_;
  AppState state_;
};

// ---- the app list -------------------------------------------------------------

TEST(AppList, AnswersGroupsWithSeriesMemoryAndProcessors) {
  AppState state;
  {
    auto m = state.monitor->lock();
    m->system.memory.total = 17'179'869'184;
    m->cpu_count = 12;
    m->groups = {group("chrome", logic::AppKind::app, {10, 11}),
                 group("code:trovik", logic::AppKind::dev, {20})};
    m->groups[0].cpu = 12.5f;
  }
  Json answer = apps(state);
  EXPECT_EQ(answer["memTotal"], 17'179'869'184u);
  EXPECT_EQ(answer["ncpu"], 12u);
  ASSERT_EQ(answer["groups"].size(), 2u);
  EXPECT_EQ(answer["groups"][0]["key"], "chrome");
  EXPECT_EQ(answer["groups"][1]["key"], "code:trovik");

  // Before the first pass the ring is empty; keys come out in byte order.
  std::vector<std::string> keys;
  for (const auto& [k, v] : answer["groups"][0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"about", "can_end", "count", "cpu", "cwd", "disk_bps",
                                            "exe", "gpu", "key", "kind", "mem", "name", "orphan",
                                            "pids", "procs", "run_secs", "series", "vram"}));
  EXPECT_EQ(answer["groups"][0]["series"], Json::array());
  keys.clear();
  for (const auto& [k, v] : answer.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"groups", "memTotal", "ncpu"}));
}

// End is offered only where end_group would not refuse it outright.
TEST(AppList, EndIsOfferedWhereEndingIsNotRefused) {
  const uint32_t self = platform::current_pid();
  struct Case {
    logic::AppGroup group;
    bool can_end;
  };
  const Case cases[] = {
      {group("chrome", logic::AppKind::app, {10, 11}), true},
      {group("node:shop", logic::AppKind::dev, {20}), true},
      {group("explorer", logic::AppKind::system, {30}), false},
      {group("trovik", logic::AppKind::app, {40, self}), false},
      {group("gone", logic::AppKind::game, {}), true},
  };
  AppState state;
  for (const Case& c : cases) state.monitor->lock()->groups.push_back(c.group);
  Json groups = apps(state)["groups"];
  ASSERT_EQ(groups.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(groups[i]["can_end"], cases[i].can_end) << cases[i].group.key;
  }
}

TEST(AppList, SeriesHoldsTheLastFortySnapshotsOldestFirst) {
  struct Case {
    size_t ring;
    size_t late_from;  // the "late" app is in the snapshots from this index on
  };
  for (Case c : {Case{12, 12}, Case{40, 35}, Case{300, 295}}) {
    AppState state;
    {
      auto m = state.monitor->lock();
      m->groups = {group("steady", logic::AppKind::app, {10}),
                   group("late", logic::AppKind::app, {20}),
                   group("late:x", logic::AppKind::app, {30})};
      for (size_t i = 0; i < c.ring; ++i) {
        std::map<std::string, float> loads{{"steady", static_cast<float>(i)}};
        if (i >= c.late_from) loads["late"] = 50.0f;
        m->snapshots.push_back(snapshot(loads));
      }
    }
    Json groups = apps(state)["groups"];
    size_t n = std::min<size_t>(c.ring, 40);
    ASSERT_EQ(groups[0]["series"].size(), n) << c.ring;
    EXPECT_EQ(groups[0]["series"].front(), static_cast<double>(c.ring - n));
    EXPECT_EQ(groups[0]["series"].back(), static_cast<double>(c.ring - 1));
    size_t late_values = c.ring - c.late_from;
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(groups[1]["series"][i], i >= n - late_values ? 50.0 : 0.0) << c.ring << " " << i;
      // Keys match whole: "late:x" never reads "late"'s loads.
      EXPECT_EQ(groups[2]["series"][i], 0.0);
    }
  }
}

TEST(AppList, LoadsThatAreNotFiniteAreNull) {
  AppState state;
  {
    auto m = state.monitor->lock();
    m->groups = {group("a", logic::AppKind::app, {10})};
    m->snapshots.push_back(snapshot({{"a", NAN}}));
    m->snapshots.push_back(snapshot({{"a", 2.5f}}));
  }
  EXPECT_EQ(apps(state)["groups"][0]["series"], Json::parse("[null,2.5]"));
}

// The answer is written straight as text: byte for byte what dumping its JSON
// value gives, whatever the texts and numbers hold.
TEST(AppList, TextIsTheDumpOfTheValue) {
  const std::string texts[] = {
      "",
      "quote \" back\\slash / slash",
      "controls \b\f\n\r\t \x01\x1f \x7f",
      std::string("nul \0 inside", 12),
      "Grüße – 日本 ✓ 🎮 </script>",
      "bad \xff\xfe, cut \xe2\x82, lone \x80, over-long \xc0\xaf, surrogate \xed\xa0\x80",
  };
  const double numbers[] = {0.0, -0.0, 12.3, 1e300, 5e-324, 1e16, NAN, INFINITY, -INFINITY};
  AppState state;
  {
    auto m = state.monitor->lock();
    m->system.memory.total = UINT64_MAX;
    m->cpu_count = 8;
    for (size_t i = 0; i < std::size(texts); ++i) {
      const std::string& t = texts[i];
      logic::AppGroup g =
          group("k" + t, i % 2 ? logic::AppKind::game : logic::AppKind::system, {1, 4294967295u});
      g.name = g.exe = g.cwd = g.about = t;
      const auto x = numbers[i % std::size(numbers)];
      g.cpu = static_cast<float>(x);
      g.gpu = 0.1f;
      g.disk_bps = numbers[(i + 3) % std::size(numbers)];
      g.mem = g.vram = g.run_secs = UINT64_MAX;
      g.orphan = i % 2 == 0;
      for (size_t p = 0; p < i; ++p) {
        g.procs.push_back({static_cast<uint32_t>(p), t, static_cast<float>(numbers[p]),
                           uint64_t{p} << 40, numbers[p + 1], t + "cmd"});
      }
      m->groups.push_back(std::move(g));
    }
    m->groups.push_back(logic::AppGroup{});
    for (size_t i = 0; i < 45; ++i) {
      logic::LoadSnapshot s;
      for (const logic::AppGroup& g : m->groups) {
        s.apps.emplace_back(
            std::make_shared<const std::string>(g.key),
            logic::AppLoad{.cpu = static_cast<float>(numbers[(i + g.key.size()) % 9])});
      }
      std::sort(s.apps.begin(), s.apps.end(),
                [](const auto& a, const auto& b) { return *a.first < *b.first; });
      m->snapshots.push_back(std::move(s));
    }
  }
  // The value as it was built before the answer was written as text.
  Json groups = Json::array();
  {
    auto m = state.monitor->lock();
    for (const logic::AppGroup& g : m->groups) {
      Json value = logic::app_group_to_value(g);
      value["can_end"] = g.kind != logic::AppKind::system;
      Json series = Json::array();
      for (size_t i = 5; i < m->snapshots.size(); ++i) {
        const logic::AppLoad* load = logic::find_app_load(m->snapshots[i], g.key);
        series.push_back(json_f32(load ? load->cpu : 0.0f));
      }
      value["series"] = std::move(series);
      groups.push_back(std::move(value));
    }
  }
  const Json value{{"groups", groups}, {"memTotal", UINT64_MAX}, {"ncpu", 8}};
  EXPECT_EQ(apps_text(state), dump_compact(value));
  EXPECT_EQ(dump_compact(apps_answer(state)), dump_compact(value));
}

// ---- refusals, without ending anything ------------------------------------------

TEST_F(Commands, EndGroupRefusals) {
  uint32_t self = platform::current_pid();
  set_groups({group("svchost", logic::AppKind::system, {900, 901}),
              group("trovik", logic::AppKind::app, {self}),
              group("editor", logic::AppKind::app, {1234})});
  struct Case {
    const char* key;
    const char* message;
  };
  const Case cases[] = {
      {"gone", "That app isn't running any more."},
      {"Editor", "That app isn't running any more."},
      {"svchost", kWindows ? "Windows needs this to run, so Trovik won't end it."
                           : "Your system needs this to run, so Trovik won't end it."},
      {"trovik", "That's Trovik itself."},
  };
  for (const auto& c : cases) {
    auto answer = end_group(state_, c.key);
    ASSERT_FALSE(answer) << c.key;
    EXPECT_EQ(answer.error(), c.message);
  }
  EXPECT_TRUE(changes().empty());
}

TEST_F(Commands, EndPidsAdminRefusesBeforeAnyPrompt) {
  uint32_t self = platform::current_pid();
  set_groups({group("csrss", logic::AppKind::system, {700}),
              group("editor", logic::AppKind::app, {1234})});
  int prompts = 0;
  admin::set_admin_launcher(
      [&](const fs::path&, std::string_view, const admin::HelperEnv&) -> Result<uint32_t> {
        ++prompts;
        return 0u;
      });
  for (const auto& pids : {std::vector<uint32_t>{4}, {1234, 0}, {1234, self}, {1234, 700}}) {
    auto answer = end_pids_admin(state_, pids);
    ASSERT_FALSE(answer) << pids.back();
    EXPECT_EQ(answer.error(), kWindows ? "Trovik won't close Windows system processes."
                                       : "Trovik won't close your system's own processes.");
  }
  // The program's own group holds its window's view too.
  set_groups({group("trovik", logic::AppKind::app, {self, 5555}),
              group("editor", logic::AppKind::app, {1234})});
  auto view = end_pids_admin(state_, {1234, 5555});
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error(), "That's Trovik itself.");
  auto empty = end_pids_admin(state_, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, Json::parse(R"({"ok":true,"remaining":[]})"));
  EXPECT_EQ(prompts, 0);
}

TEST_F(Commands, EndPidsAdminWhenTheHelperDoesNotRun) {
  list_in_table({4000000001u, 4000000002u});
  struct Case {
    Error error;
    bool logged;
  };
  for (const auto& c : {Case{platform::elevation_cancelled(), false},
                        Case{err("Windows didn't start the admin helper."), true}}) {
    std::string params;
    admin::set_admin_launcher(
        [&](const fs::path&, std::string_view p, const admin::HelperEnv&) -> Result<uint32_t> {
          params = p;
          return c.error;
        });
    auto answer = end_pids_admin(state_, {4000000001u, 4000000002u});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(params, "--admin-kill 4000000001,4000000002 4000000001:77,4000000002:77");
    const std::string& text = c.error.message;
    EXPECT_EQ(*answer,
              (Json{{"error", text}, {"ok", false}, {"remaining", {4000000001u, 4000000002u}}}));
    EXPECT_EQ(log().find("admin helper: " + text) != std::string::npos, c.logged) << text;
  }
}

// The fake tool, told to keep running for a minute: a child of this process
// on either system, ended when the scope ends. With a name, a copy of it
// under that file name runs (the name its app is known by).
class SleepingFake {
 public:
  explicit SleepingFake(const std::string& copy_as = "") {
    test::write_file(answers_ / "powershell.sleep", "60000");
    fs::path program = test::fakes_dir() / "powershell.exe";
    if (!copy_as.empty()) {
      fs::copy_file(program, answers_ / copy_as);
      program = answers_ / copy_as;
    }
    std::string name = lower_ascii(platform::path_to_utf8(program.filename()));
    auto before = children_named(name);
    platform::ChildCommand cmd{platform::path_to_utf8(program),
                               {},
                               {{"TVK_FAKE_DIR", platform::path_to_utf8(answers_.path())}}};
    if (!platform::start_child(cmd)) return;
    for (int i = 0; i < 400 && pid == 0; ++i) {
      for (const auto& p : children_named(name)) {
        if (std::find(before.begin(), before.end(), p) == before.end()) {
          pid = p.first;
          start_time_ = p.second;
        }
      }
      if (pid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  // Only the fake itself is ended: Wine gives an ended process's id to the
  // next process at once, which may be another test program running beside
  // this one.
  ~SleepingFake() {
    if (pid == 0 || !running()) return;
    platform::kill_by_pid(pid, 1);
    wait_until_gone();
  }
  void wait_until_gone() const {
    for (int i = 0; i < 400 && running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Whether the id still names the fake: a child of this process that
  // started when the fake did.
  bool running() const {
    const uint32_t pids[] = {pid};
    if (platform::still_running(pids).empty()) return false;
    uint32_t self = platform::current_pid();
    for (const auto& p : platform::list_processes()) {
      if (p.pid == pid) return p.parent == self && p.start_time == start_time_;
    }
    return false;
  }

  uint32_t pid = 0;

 private:
  // Id and start time of each child with that name; Linux shortens a
  // process name to 15 bytes.
  static std::vector<std::pair<uint32_t, uint64_t>> children_named(const std::string& name) {
    std::vector<std::pair<uint32_t, uint64_t>> found;
    uint32_t self = platform::current_pid();
    for (const auto& p : platform::list_processes()) {
      if (p.parent == self && name.starts_with(lower_ascii(p.name))) {
        found.emplace_back(p.pid, p.start_time);
      }
    }
    return found;
  }

  uint64_t start_time_ = 0;

  test::TempDir answers_;
};

TEST_F(Commands, EndPidsAdminCountsWhatStillRuns) {
  // The helper "ran" but ended nothing: the fake survives, a made-up id does
  // not exist.
  admin::set_admin_launcher([](const fs::path&, std::string_view,
                               const admin::HelperEnv&) -> Result<uint32_t> { return 1u; });
  SleepingFake fake;
  ASSERT_NE(fake.pid, 0u) << "the fake never started";
  list_in_table({fake.pid});
  auto answer = end_pids_admin(state_, {fake.pid, 4000000001u, fake.pid});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, (Json{{"ok", false}, {"remaining", {fake.pid, fake.pid}}}));
}

// Ids the table does not list (gone since, or started after the last pass)
// cannot be ended by the helper, which ends an id only with its listed start
// time: they are left out of its parameters, and with none listed nothing is
// asked; what still runs is reported either way.
TEST_F(Commands, EndPidsAdminAsksOnlyForListedIds) {
  int prompts = 0;
  std::string params;
  admin::set_admin_launcher(
      [&](const fs::path&, std::string_view p, const admin::HelperEnv&) -> Result<uint32_t> {
        ++prompts;
        params = p;
        return 0u;
      });
  SleepingFake fake;
  ASSERT_NE(fake.pid, 0u) << "the fake never started";
  struct Case {
    std::vector<uint32_t> pids;
    int prompts;
    std::string params;
    Json answer;
  };
  const Case cases[] = {
      {{4000000001u, 4000000002u}, 0, "", Json::parse(R"({"ok":true,"remaining":[]})")},
      {{fake.pid, 4000000001u}, 0, "", Json{{"ok", false}, {"remaining", {fake.pid}}}},
      {{4000000001u, 4000000003u, 4000000002u},
       1,
       "--admin-kill 4000000003 4000000003:77",
       Json::parse(R"({"ok":true,"remaining":[]})")},
  };
  list_in_table({4000000003u});
  for (const auto& c : cases) {
    prompts = 0;
    params.clear();
    auto answer = end_pids_admin(state_, c.pids);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(prompts, c.prompts) << c.answer;
    EXPECT_EQ(params, c.params);
    EXPECT_EQ(*answer, c.answer);
  }
}

TEST(StillRunning, KeepsOrderAndDuplicatesOfRunningIds) {
  uint32_t self = platform::current_pid();
  const uint32_t pids[] = {self, 4000000001u, self, 0};
  EXPECT_EQ(platform::still_running(pids), (std::vector<uint32_t>{self, self}));
  const uint32_t never[] = {4000000001u, 4000000002u};
  EXPECT_TRUE(platform::still_running(never).empty());
}

TEST(EndableProcess, RefusesLowOwnAndUnknownIds) {
  // None of these may be ended; this process must survive the test.
  logic::SystemInfo table;
  uint32_t self = platform::current_pid();
  for (uint32_t pid : {0u, 4u, self, 1234u}) {
    logic::ProcessRecord record;
    record.entry.pid = pid;
    record.entry.start_time = 77;
    table.processes.push_back(record);
  }
  // The table is ordered by id.
  std::sort(table.processes.begin(), table.processes.end(),
            [](const logic::ProcessRecord& a, const logic::ProcessRecord& b) {
              return a.entry.pid < b.entry.pid;
            });
  for (uint32_t pid : {0u, 1u, 4u, self, 4000000001u}) {
    EXPECT_FALSE(endable_process(table, pid)) << pid;
  }
  auto listed = endable_process(table, 1234);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->pid, 1234u);
  EXPECT_EQ(listed->start_time, 77u);
}

// One handle is opened, checked against the listed start time and ended: a
// process that took the id since the list was made is left alone.
TEST(EndListed, EndsThroughTheCheckedHandleOnly) {
  SleepingFake fake;
  ASSERT_NE(fake.pid, 0u) << "the fake never started";
  auto start = platform::system_priority_control().start_time(fake.pid);
  ASSERT_TRUE(start);
  const uint32_t pids[] = {fake.pid};
  for (uint64_t other : {*start + 1, *start - 1, uint64_t{0}}) {
    EXPECT_FALSE(platform::end_listed({fake.pid, other}, 1)) << other;
  }
  EXPECT_EQ(platform::still_running(pids).size(), 1u);
  EXPECT_FALSE(end_listed_process({4000000001u, *start}));

  EXPECT_TRUE(end_listed_process({fake.pid, *start}));
  fake.wait_until_gone();
  EXPECT_TRUE(platform::still_running(pids).empty());
}

// Windows keeps a process's id while a handle to it is open; the hold opens
// one only for a process that still has its listed start time.
TEST(ProcessHold, HoldsTheListedProcessesThatStillMatch) {
  SleepingFake fake;
  ASSERT_NE(fake.pid, 0u) << "the fake never started";
  auto start = platform::system_priority_control().start_time(fake.pid);
  ASSERT_TRUE(start);
  const platform::ListedProcess listed[] = {
      {fake.pid, *start}, {fake.pid, *start + 1}, {4000000001u, 5}};
  platform::ProcessHold hold(listed);
#ifdef _WIN32
  EXPECT_EQ(hold.held(), 1u);
#else
  EXPECT_EQ(hold.held(), 0u);
#endif
}

// ---- real processes -------------------------------------------------------------

#ifndef _WIN32

// A copy of the shell that runs two copies of sleep: three processes that the
// monitor folds into one app, named after this test process so that no other
// process shares the app.
class ProcessTree {
 public:
  ProcessTree() {
    std::string tag = "tvk" + std::to_string(platform::current_pid() % 100000);
    shell_ = dir_ / (tag + "sh");
    sleeper_ = dir_ / (tag + "z");
    fs::copy_file("/bin/sh", shell_);
    fs::copy_file("/bin/sleep", sleeper_);
    shell_key = tag + "sh";
    sleeper_key = tag + "z";
  }
  ~ProcessTree() {
    for (pid_t pid : children_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  pid_t spawn(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    children_.push_back(pid);
    return pid;
  }

  // The shell and its two sleepers.
  pid_t start_tree() {
    std::string z = sleeper_.string();
    return spawn({shell_.string(), "-c", z + " 60 & " + z + " 60 & wait"});
  }
  pid_t start_sleeper() { return spawn({sleeper_.string(), "60"}); }

  // Samples until the app holds `count` processes (the shell needs a moment
  // to start its children).
  static const logic::AppGroup* sampled(logic::MonitorState& m, const std::string& key,
                                        size_t count) {
    for (int i = 0; i < 200; ++i) {
      logic::sample_system(m);
      for (const auto& g : m.groups) {
        if (g.key == key && g.pids.size() == count) return &g;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return nullptr;
  }

  // Reaps a child that was ended, so that its id is gone.
  void reap(pid_t pid) {
    ::waitpid(pid, nullptr, 0);
    std::erase(children_, pid);
  }

  std::string shell_key;    // the app of start_tree
  std::string sleeper_key;  // the app of start_sleeper

 private:
  test::TempDir dir_;
  fs::path shell_;
  fs::path sleeper_;
  std::vector<pid_t> children_;
};

TEST_F(Commands, EndGroupEndsEveryProcessOfTheApp) {
  ProcessTree tree;
  tree.start_tree();
  logic::MonitorState m = logic::build_monitor_state();
  const logic::AppGroup* app = ProcessTree::sampled(m, tree.shell_key, 3);
  ASSERT_TRUE(app) << "the shell and its sleepers never formed one app";
  std::vector<uint32_t> pids = app->pids;
  std::string name = app->name;
  *state_.monitor->lock() = std::move(m);

  auto answer = end_group(state_, tree.shell_key);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, Json::parse(R"({"killed":3,"remaining":[],"total":3})"));
  EXPECT_TRUE(platform::still_running(pids).empty());

  auto log = changes();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].kind, "end_app");
  EXPECT_EQ(log[0].title, "Ended " + name);
  EXPECT_EQ(log[0].undo, Json(nullptr));
  EXPECT_NE(this->log().find(" INFO Ended " + name), std::string::npos);
  EXPECT_NE(read_file(folder_.data() / "data.json").find("Ended " + name), std::string::npos);
}

TEST_F(Commands, EndProcessEndsOnlyWhatTheTableStillMeans) {
  ProcessTree tree;
  pid_t live = tree.start_sleeper();
  pid_t gone = tree.start_sleeper();
  logic::MonitorState m = logic::build_monitor_state();
  ASSERT_TRUE(ProcessTree::sampled(m, tree.sleeper_key, 2));
  *state_.monitor->lock() = std::move(m);

  // Ended since the last pass: the table still lists it, but nothing is ended.
  ::kill(gone, SIGKILL);
  tree.reap(gone);
  for (uint32_t pid : {4u, static_cast<uint32_t>(gone), 4000000001u}) {
    EXPECT_EQ(end_process(state_, pid), Json::parse(R"({"ok":false})")) << pid;
  }
  // The program itself says why, as end_group does for its row.
  const Json own = Json::parse(R"({"ok":false,"error":"That's Trovik itself."})");
  EXPECT_EQ(end_process(state_, platform::current_pid()), own);
  const uint32_t alive[] = {static_cast<uint32_t>(live)};
  EXPECT_EQ(platform::still_running(alive).size(), 1u);

  // The id now names another process than the one the table saw.
  auto shift_start = [&](bool later) {
    auto monitor = state_.monitor->lock();
    for (auto& p : monitor->system.processes) {
      if (p.entry.pid != alive[0]) continue;
      p.entry.start_time = later ? p.entry.start_time + 1 : p.entry.start_time - 1;
    }
  };
  shift_start(true);
  EXPECT_EQ(end_process(state_, alive[0]), Json::parse(R"({"ok":false})"));
  EXPECT_EQ(platform::still_running(alive).size(), 1u);
  shift_start(false);

  // A process of the program's own group (its window's view) is never ended.
  std::vector<logic::AppGroup> groups = state_.monitor->lock()->groups;
  set_groups({group("trovik", logic::AppKind::app, {platform::current_pid(), alive[0]})});
  EXPECT_EQ(end_process(state_, alive[0]), own);
  EXPECT_EQ(platform::still_running(alive).size(), 1u);
  set_groups(groups);

  EXPECT_EQ(end_process(state_, alive[0]), Json::parse(R"({"ok":true})"));
  tree.reap(live);
  EXPECT_TRUE(platform::still_running(alive).empty());
  EXPECT_TRUE(changes().empty());
}

TEST_F(Commands, ZombieCountsAsGone) {
  ProcessTree tree;
  pid_t pid = tree.start_sleeper();
  const uint32_t pids[] = {static_cast<uint32_t>(pid)};
  EXPECT_EQ(platform::still_running(pids).size(), 1u);
  ::kill(pid, SIGKILL);
  // Not reaped yet: a zombie until the test's end.
  for (int i = 0; i < 200 && !platform::still_running(pids).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(platform::still_running(pids).empty());
}

TEST_F(Commands, EndGroupThatCannotEndAnythingStillRecordsTheChange) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to end processes as another user";
  ProcessTree tree;
  tree.start_sleeper();
  tree.start_sleeper();
  logic::MonitorState m = logic::build_monitor_state();
  const logic::AppGroup* app = ProcessTree::sampled(m, tree.sleeper_key, 2);
  ASSERT_TRUE(app);
  std::string pids = Json(app->pids).dump();
  *state_.monitor->lock() = std::move(m);

  // As another user, as for a game that runs as administrator.
  std::string key = tree.sleeper_key;
  std::string outcome = test::run_unprivileged([this, &key] {
    auto answer = end_group(state_, key);
    if (!answer) return answer.error();
    return answer->dump() + " " + std::to_string(state_.changes->lock()->size());
  });
  EXPECT_EQ(outcome, R"({"killed":0,"remaining":)" + pids + R"(,"total":2} 1)");
}

TEST_F(Commands, EndPidsAdminThroughTheHelper) {
  ProcessTree tree;
  uint32_t a = static_cast<uint32_t>(tree.start_sleeper());
  uint32_t b = static_cast<uint32_t>(tree.start_sleeper());
  logic::MonitorState m = logic::build_monitor_state();
  ASSERT_TRUE(ProcessTree::sampled(m, tree.sleeper_key, 2));
  *state_.monitor->lock() = std::move(m);
  // The helper runs in this process, with the real operations and nothing
  // but its parameters, as an elevated helper gets them.
  std::string seen;
  admin::set_admin_launcher([&](const fs::path& exe, std::string_view params,
                                const admin::HelperEnv&) -> Result<uint32_t> {
    seen = params;
    std::vector<std::string> args{platform::path_to_utf8(exe)};
    for (auto& p : platform::split_params(params)) args.push_back(p);
    return admin::run_admin_mode(args, admin::real_admin_ops()).value_or(255);
  });

  // The table's start time of b no longer matches: b is left running.
  uint64_t b_start = 0;
  {
    auto monitor = state_.monitor->lock();
    for (auto& p : monitor->system.processes) {
      if (p.entry.pid == b) b_start = p.entry.start_time++;
    }
  }
  auto answer = end_pids_admin(state_, {a, b, 4000000001u});
  ASSERT_TRUE(answer) << answer.error();
  // The id the table does not hold is not sent.
  std::string ids = std::to_string(a) + "," + std::to_string(b);
  ASSERT_EQ(seen.rfind("--admin-kill " + ids + " ", 0), 0u) << seen;
  auto times = admin::parse_kill_times(seen.substr(seen.rfind(' ') + 1));
  EXPECT_EQ(times.size(), 2u);
  EXPECT_EQ(times.at(b), b_start + 1);
  EXPECT_EQ(*answer, (Json{{"ok", false}, {"remaining", {b}}}));

  // Told the right time, it ends b too.
  {
    auto monitor = state_.monitor->lock();
    for (auto& p : monitor->system.processes) {
      if (p.entry.pid == b) p.entry.start_time = b_start;
    }
  }
  answer = end_pids_admin(state_, {b});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, Json::parse(R"({"ok":true,"remaining":[]})"));
}

#else

TEST_F(Commands, EndGroupEndsEveryProcessOfTheApp) {
  // Two copies of one program: one app, known by a name of this test's own.
  std::string name = "tvkwin" + std::to_string(platform::current_pid()) + ".exe";
  SleepingFake first(name), second(name);
  ASSERT_NE(first.pid, 0u);
  ASSERT_NE(second.pid, 0u);
  std::string key = logic::exe_stem(name);
  logic::MonitorState m = logic::build_monitor_state();
  const logic::AppGroup* app = nullptr;
  for (int i = 0; i < 200 && !app; ++i) {
    logic::sample_system(m);
    for (const auto& g : m.groups) {
      if (g.key == key && g.pids.size() == 2) app = &g;
    }
  }
  ASSERT_TRUE(app) << "the copies never formed one app";
  std::string title = "Ended " + app->name;
  *state_.monitor->lock() = std::move(m);

  auto answer = end_group(state_, key);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, Json::parse(R"({"killed":2,"remaining":[],"total":2})"));
  first.wait_until_gone();
  second.wait_until_gone();
  ASSERT_EQ(changes().size(), 1u);
  EXPECT_EQ(changes()[0].title, title);
}

#endif

}  // namespace
}  // namespace trovik::commands
