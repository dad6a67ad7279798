/*
 * Exercises the step that turns a flat list of process samples into application groups. The tests
 * build small process trees by hand, fold them, then look groups up by key or find which group a
 * process id landed in. They cover when a child joins its parent's group, how a group gets its key
 * and shown name, and how loads are summed and sorted. They also cover the program's own web view
 * and its own load. A final test runs a fixture of 500 processes through the same call and checks
 * totals that must hold for the whole list.
 */
#include "logic/fold.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "base/json.h"
#include "common/test_support.h"
#include "logic/process_fixture.h"

namespace trovik::logic {
namespace {

// Parent and child get the same run time by default, which keeps the check for a reused parent id
// out of the way unless a test sets the times. Loads, command line and working folder keep their
// defaults and are filled in by the tests that need them.
ProcessSample proc(uint32_t pid, std::optional<uint32_t> parent, std::string name,
                   std::string exe = "", uint64_t run_secs = 100) {
  ProcessSample s;
  s.pid = pid;
  s.parent = parent;
  s.name = std::move(name);
  s.exe = std::move(exe);
  s.run_secs = run_secs;
  return s;
}

// The pointer reaches into the given vector, so it must not be used after that vector is
// reassigned or destroyed. A missing key gives null.
const AppGroup* group(const std::vector<AppGroup>& groups, const std::string& key) {
  auto it =
      std::find_if(groups.begin(), groups.end(), [&](const AppGroup& g) { return g.key == key; });
  return it == groups.end() ? nullptr : &*it;
}

// A process that was lost in folding gives a text no expected key matches, so the comparison fails
// with a readable message.
std::string key_of(const std::vector<AppGroup>& groups, uint32_t pid) {
  for (const auto& g : groups) {
    if (std::find(g.pids.begin(), g.pids.end(), pid) != g.pids.end()) return g.key;
  }
  return "<none>";
}

const char* kChrome = R"(C:\Program Files\Google\Chrome\Application\chrome.exe)";

TEST(Fold, BrowserTreeIsOneGroup) {
  std::vector<ProcessSample> s = {proc(1000, 900, "explorer.exe", R"(C:\Windows\explorer.exe)")};
  s.push_back(proc(1100, 1000, "chrome.exe", kChrome));
  // Five children, 1101 to 1105, plus the browser process 1100 make the count of 6 expected below.
  for (uint32_t pid = 1101; pid <= 1105; ++pid) s.push_back(proc(pid, 1100, "chrome.exe", kChrome));
  auto groups = fold_processes(s);
  // Explorer started the browser but does not take it in, hence two groups and not one.
  ASSERT_EQ(groups.size(), 2u);
  const AppGroup* chrome = group(groups, "chrome");
  ASSERT_TRUE(chrome);
  EXPECT_EQ(chrome->name, "Google Chrome");
  EXPECT_EQ(chrome->count, 6u);
  EXPECT_EQ(chrome->kind, AppKind::app);
  EXPECT_EQ(chrome->exe, kChrome);
  EXPECT_TRUE(chrome->about.starts_with("Browsers run a separate process"));
  EXPECT_EQ(key_of(groups, 1000), "explorer");
}

// The window's own web view runs from the runtime's folder, not the
// program's: it belongs to the program all the same, while another app's
// view stays with the other views.
TEST(Fold, TheProgramsOwnViewFoldsIntoItsGroup) {
  const char* kTrovik = R"(C:\Program Files\Trovik\trovik.exe)";
  // Lies outside the folders of both programs that use it, so the rule that joins children below
  // the parent's folder cannot explain a view's group here.
  const char* kWebView =
      R"(C:\Program Files (x86)\Microsoft\EdgeWebView\Application\131.0\msedgewebview2.exe)";
  const char* kTeams = R"(C:\Program Files\WindowsApps\MSTeams\ms-teams.exe)";
  const char* kWebKit = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcess";
  const char* kNetwork = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitNetworkProcess";
  // Two programs each own a view with the same executable. Only the parent links and the named
  // browser process can tell 2100 and its descendants from 3100 and 3101.
  const std::vector<ProcessSample> windows = {
      proc(1000, 900, "explorer.exe", R"(C:\Windows\explorer.exe)"),
      proc(2000, 1000, "trovik.exe", kTrovik),
      proc(2100, 2000, "msedgewebview2.exe", kWebView),  // the view's browser
      proc(2101, 2100, "msedgewebview2.exe", kWebView),  // its renderer, graphics, utility
      proc(2102, 2100, "msedgewebview2.exe", kWebView),
      proc(2103, 2101, "msedgewebview2.exe", kWebView),
      proc(2200, 2000, "pwsh.exe", R"(C:\Program Files\PowerShell\7\pwsh.exe)"),
      proc(3000, 1000, "ms-teams.exe", kTeams),
      proc(3100, 3000, "msedgewebview2.exe", kWebView),
      proc(3101, 3100, "msedgewebview2.exe", kWebView),
  };
  // Here the web processes are direct children of the program, and none of the cases names them;
  // they must be recognised by what they are. The second browser, 3000, has the same kind of
  // children and must not lose them to the program.
  const std::vector<ProcessSample> linux_tree = {
      proc(1, std::nullopt, "systemd", "/usr/lib/systemd/systemd"),
      proc(2000, 1, "trovik", "/opt/trovik/trovik"),
      // The system cuts process names to 15 characters.
      proc(2100, 2000, "WebKitWebProces", kWebKit),
      proc(2101, 2000, "WebKitNetworkPr", kNetwork),
      proc(2200, 2000, "pwsh", "/usr/bin/pwsh"),
      proc(3000, 1, "epiphany", "/usr/bin/epiphany"),
      proc(3100, 3000, "WebKitWebProces", kWebKit),
      proc(3101, 3000, "WebKitNetworkPr", kNetwork),
  };
  struct Case {
    const char* what;
    // Held by reference, so the two trees above have to outlive the table.
    const std::vector<ProcessSample>& tree;
    OwnProcesses own;
    std::vector<uint32_t> own_group;
  };
  // The first two rows use the same tree and differ in the named view process: without it, the
  // program's group shrinks from five processes to one.
  const std::vector<Case> cases = {
      {"Windows: the browser the view names",
       windows,
       {2000, {2100}},
       {2000, 2100, 2101, 2102, 2103}},
      {"Windows: no view named yet", windows, {2000, {}}, {2000}},
      {"Linux: the WebKit processes the program started",
       linux_tree,
       {2000, {}},
       {2000, 2100, 2101}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto groups = fold_processes(c.tree, c.own);
    // Looked up through the process id and not written as a fixed key, since the key of the
    // program's group is not what this loop is about.
    const std::string own_key = key_of(groups, c.own.pid);
    EXPECT_EQ(group(groups, own_key)->pids, c.own_group);
    for (const ProcessSample& p : c.tree) {
      const bool own =
          std::find(c.own_group.begin(), c.own_group.end(), p.pid) != c.own_group.end();
      // Checks both directions: members must be in the group, and the others, such as the script
      // shell 2200, must be outside it.
      EXPECT_EQ(key_of(groups, p.pid) == own_key, own) << p.pid;
    }
  }
  // Other apps' views stay in their own group; a script the program runs
  // is not part of it.
  auto groups = fold_processes(windows, {2000, {2100}});
  // Group ids come out in ascending order, so the expected list can be compared directly.
  EXPECT_EQ(group(groups, "msedgewebview2")->pids, (std::vector<uint32_t>{3100, 3101}));
  EXPECT_EQ(key_of(groups, 2200), "pwsh");
  // A view process whose parent is not the program (its id taken by another
  // process since) is not taken in.
  groups = fold_processes(windows, {2000, {3100}});
  // 3100 is a child of 3000, not of 2000, so naming it adds nothing and the program stays alone.
  EXPECT_EQ(group(groups, "trovik")->pids, (std::vector<uint32_t>{2000}));
}

// This instance's load is its own process and its view's, not its app
// group's, which takes in every copy of the program on the machine.
TEST(Fold, OwnLoadIsThisInstanceWithItsView) {
  const char* kWebKit = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcess";
  // Takes the sample by value and returns the changed copy, which lets a load be added inside the
  // initialiser list.
  auto loaded = [](ProcessSample p, float cpu, uint64_t mem) {
    p.cpu = cpu;
    p.mem = mem;
    return p;
  };
  const std::vector<ProcessSample> tree = {
      proc(1, std::nullopt, "systemd", "/usr/lib/systemd/systemd"),
      loaded(proc(2000, 1, "trovik", "/opt/trovik/trovik"), 1.5f, 30),
      loaded(proc(2100, 2000, "WebKitWebProces", kWebKit), 2.0f, 200),
      loaded(proc(2200, 2000, "pwsh", "/usr/bin/pwsh"), 40.0f, 5000),
      // Another copy of the program, another user's perhaps, with its own view.
      loaded(proc(5000, 1, "trovik", "/opt/trovik/trovik"), 7.0f, 70),
      loaded(proc(5100, 5000, "WebKitWebProces", kWebKit), 9.0f, 900),
  };
  // The group holds the other copy too.
  ASSERT_EQ(group(fold_processes(tree, {2000, {}}), "trovik")->pids,
            (std::vector<uint32_t>{2000, 2100, 5000}));
  struct Case {
    OwnProcesses own;
    std::optional<std::pair<float, uint64_t>> load;
  };
  // For 2000 the sum is 1.5 + 2.0 = 3.5 processor and 30 + 200 = 230 memory; the shell's 40.0 and
  // 5000 are left out. For 5000 it is 7.0 + 9.0 = 16.0 and 70 + 900 = 970. An id that is not in
  // the tree gives no load at all, which differs from a load of zero.
  const Case cases[] = {
      {{2000, {}}, std::pair{3.5f, 230}},
      {{5000, {}}, std::pair{16.0f, 970}},
      // Not sampled yet, or no process of its own named.
      {{4000, {}}, std::nullopt},
      {{0, {}}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<OwnLoad> got = own_load(tree, c.own);
    // Stops the test on a mismatch, so the dereference of the expected load below is reached only
    // when there is one.
    ASSERT_EQ(got.has_value(), c.load.has_value()) << c.own.pid;
    if (got) {
      // Exact comparison works because these sums have exact binary values.
      EXPECT_EQ(std::pair(got->cpu, got->mem), *c.load) << c.own.pid;
    }
  }
}

// A program run from a file in memory has no path to show as its group's.
TEST(Fold, AProgramRunFromMemoryShowsNoPath) {
  // The marker counts at the start of a path. The second program has the same text inside a real
  // folder name and keeps its path.
  const std::vector<ProcessSample> tree = {
      proc(1, std::nullopt, "systemd", "/usr/lib/systemd/systemd"),
      proc(10, 1, "my-sealed-tool", "/memfd:sealed-tool"),
      proc(20, 1, "memfd-reader", "/opt/memfd:tools/memfd-reader"),
  };
  auto groups = fold_processes(tree);
  EXPECT_EQ(group(groups, "my-sealed-tool")->exe, "");
  EXPECT_EQ(group(groups, "memfd-reader")->exe, "/opt/memfd:tools/memfd-reader");
}

TEST(Fold, AgentTakesItsToolsButNotShells) {
  // A shell starts the agent, and the agent starts a tool, a second shell and a console host. The
  // second shell starts a tool of its own, which shows whether membership leaks through it.
  std::vector<ProcessSample> s = {
      proc(10, std::nullopt, "bash.exe", R"(C:\Git\bin\bash.exe)"),
      proc(20, 10, "node.exe", R"(C:\nodejs\node.exe)"),
      proc(30, 20, "git.exe", R"(C:\Git\cmd\git.exe)"),
      proc(31, 20, "bash.exe", R"(C:\Git\bin\bash.exe)"),
      proc(32, 20, "conhost.exe", R"(C:\Windows\System32\conhost.exe)"),
      proc(33, 31, "rg.exe", R"(C:\bin\rg.exe)"),
  };
  // The command line alone makes this node process an agent; it also supplies the group's key and
  // name in place of node's.
  s[1].cmd = R"(node C:\npm\node_modules\@anthropic-ai\claude-code\cli.js)";
  auto groups = fold_processes(s);
  const AppGroup* agent = group(groups, "agent:claude-code");
  ASSERT_TRUE(agent);
  EXPECT_EQ(agent->name, "Claude Code");
  EXPECT_EQ(agent->kind, AppKind::agent);
  // git lives in another folder and has another name, so it joins because its parent is an agent.
  // The shell that started the agent stays out.
  EXPECT_EQ(agent->pids, (std::vector<uint32_t>{20, 30}));
  EXPECT_EQ(key_of(groups, 31), "bash");
  EXPECT_EQ(key_of(groups, 33), "rg");  // a shell never takes its children in
  EXPECT_EQ(key_of(groups, 32), "conhost");
}

TEST(Fold, FoldRulesTable) {
  struct Case {
    const char* what;
    ProcessSample parent;
    ProcessSample child;
    bool folds;
  };
  const char* app = R"(C:\Apps\Chat\chat.exe)";
  // Each row is one parent and one child, and the last value says whether they share a group.
  // Folder comparison ignores letter case and is a plain text prefix, so C:\Apps\Chat also covers
  // C:\Apps\Chatter. Shared folders such as /usr/bin are exempt, or unrelated tools would join. A
  // trailing number is a run time in seconds: a child at 102 under a parent at 100 still folds,
  // while 103 means the parent started too late to be the real one.
  const Case cases[] = {
      {"child without a path", proc(10, 1, "chat.exe", app), proc(11, 10, "worker.exe"), true},
      {"same stem", proc(10, 1, "chat.exe", app), proc(11, 10, "CHAT.EXE", R"(D:\x\chat.exe)"),
       true},
      {"below the parent's folder", proc(10, 1, "chat.exe", app),
       proc(11, 10, "render.exe", R"(c:\apps\chat\bin\render.exe)"), true},
      {"plain prefix of the folder", proc(10, 1, "chat.exe", app),
       proc(11, 10, "x.exe", R"(C:\Apps\Chatter\x.exe)"), true},
      {"elsewhere", proc(10, 1, "chat.exe", app), proc(11, 10, "x.exe", R"(C:\Other\x.exe)"),
       false},
      {"a busy loop under timeout: /usr/bin is no app's own folder",
       proc(10, 1, "timeout", "/usr/bin/timeout"), proc(11, 10, "yes", "/usr/bin/yes"), false},
      {"/bin", proc(10, 1, "env", "/bin/env"), proc(11, 10, "sh", "/bin/sh"), false},
      {"/usr/sbin", proc(10, 1, "cron", "/usr/sbin/cron"), proc(11, 10, "ip", "/usr/sbin/ip"),
       false},
      {"/sbin", proc(10, 1, "init", "/sbin/init"), proc(11, 10, "agetty", "/sbin/agetty"), false},
      {"/usr/local/bin", proc(10, 1, "a", "/usr/local/bin/a"),
       proc(11, 10, "b", "/usr/local/bin/b"), false},
      {"/usr/libexec", proc(10, 1, "a", "/usr/libexec/a"), proc(11, 10, "b", "/usr/libexec/b"),
       false},
      {"a folder of its own below /usr/libexec",
       proc(10, 1, "tracker", "/usr/libexec/tracker/tracker"),
       proc(11, 10, "extract", "/usr/libexec/tracker/extract"), true},
      {"crashpad_handler elsewhere", proc(10, 1, "chat.exe", app),
       proc(11, 10, "crashpad_handler.exe", R"(C:\Other\crashpad_handler.exe)"), true},
      {"helper", proc(10, 1, "chat.exe", app), proc(11, 10, "helper.exe", R"(C:\O\helper.exe)"),
       true},
      {"updater", proc(10, 1, "chat.exe", app), proc(11, 10, "Updater.exe", R"(C:\O\Updater.exe)"),
       true},
      {"werfault", proc(10, 1, "chat.exe", app), proc(11, 10, "WerFault.exe", R"(C:\O\w.exe)"),
       true},
      {"crashreporter", proc(10, 1, "chat.exe", app),
       proc(11, 10, "crashreporter.exe", R"(C:\O\c.exe)"), true},
      {"steam library below the parent", proc(10, 1, "launcher.exe", R"(D:\Games\launcher.exe)"),
       proc(11, 10, "game.exe", R"(D:\Games\steamapps\common\G\game.exe)"), false},
      {"parent explorer", proc(10, 1, "explorer.exe", R"(C:\Windows\explorer.exe)"),
       proc(11, 10, "x.exe"), false},
      {"parent cmd", proc(10, 1, "cmd.exe", ""), proc(11, 10, "x.exe"), false},
      {"parent steam", proc(10, 1, "steam.exe", R"(C:\Steam\steam.exe)"),
       proc(11, 10, "x.exe", R"(C:\Steam\x.exe)"), false},
      {"parent id 4", proc(4, std::nullopt, "Other", ""), proc(11, 4, "x.exe"), false},
      {"parent 2 s younger", proc(10, 1, "chat.exe", app, 100), proc(11, 10, "w.exe", "", 102),
       true},
      {"parent 3 s younger: a reused id", proc(10, 1, "chat.exe", app, 100),
       proc(11, 10, "w.exe", "", 103), false},
      {"runtime takes any child", proc(10, 1, "python.exe", R"(C:\Py\python.exe)"),
       proc(11, 10, "ffmpeg.exe", R"(D:\bin\ffmpeg.exe)"), true},
      {"runtime never takes a shell", proc(10, 1, "node.exe", R"(C:\n\node.exe)"),
       proc(11, 10, "pwsh.exe", ""), false},
      {"agent never takes a terminal", proc(10, 1, "claude.exe", R"(C:\c\claude.exe)"),
       proc(11, 10, "OpenConsole.exe", ""), false},
  };
  for (const auto& c : cases) {
    // The parent's own parent, id 1, is not in the list, so the parent is the top of its tree and
    // the number of groups depends on this one link.
    auto groups = fold_processes({c.parent, c.child});
    EXPECT_EQ(groups.size(), c.folds ? 1u : 2u) << c.what;
  }
}

TEST(Fold, ParentLoopEnds) {
  // Each process names the other as its parent, so a walk up the tree has no natural end. The test
  // does not fix how the two are grouped, but both must be counted exactly once.
  auto groups = fold_processes({proc(10, 11, "a.exe"), proc(11, 10, "b.exe")});
  uint64_t total = 0;
  for (const auto& g : groups) total += g.count;
  EXPECT_EQ(total, 2u);
  // The shortest loop: a process that is its own parent must still yield one group with one
  // process.
  auto self = fold_processes({proc(7, 7, "self.exe")});
  ASSERT_EQ(self.size(), 1u);
  EXPECT_EQ(self[0].count, 1u);
}

TEST(Fold, RuntimesKeyedByProject) {
  // Equal executables, so the working folder is what separates the groups. The fourth sample gets
  // no folder and the third gets a home folder, which names no project; both end up under the
  // plain node key with a count of 2.
  std::vector<ProcessSample> s = {proc(10, std::nullopt, "node.exe", R"(C:\n\node.exe)"),
                                  proc(11, std::nullopt, "node.exe", R"(C:\n\node.exe)"),
                                  proc(12, std::nullopt, "node.exe", R"(C:\n\node.exe)"),
                                  proc(13, std::nullopt, "node.exe", R"(C:\n\node.exe)"),
                                  proc(14, std::nullopt, "ruby.exe", R"(C:\r\ruby.exe)")};
  s[0].cwd = R"(C:\Users\ana\code\MyApp\)";
  s[1].cwd = R"(D:\Work\Shop)";
  s[2].cwd = R"(C:\Users\ana)";
  s[4].cwd = R"(D:\Work\Shop)";
  auto groups = fold_processes(s);
  ASSERT_EQ(groups.size(), 4u);
  // The key uses the project in lower case, while the shown name keeps the folder's spelling.
  EXPECT_EQ(group(groups, "node:myapp")->name, "Node.js \xC2\xB7 MyApp");
  EXPECT_EQ(group(groups, "node:shop")->name, "Node.js \xC2\xB7 Shop");
  EXPECT_EQ(group(groups, "node")->name, "Node.js");
  EXPECT_EQ(group(groups, "node")->count, 2u);
  EXPECT_EQ(group(groups, "ruby:shop")->name, "ruby \xC2\xB7 Shop");  // no friendly name
  EXPECT_EQ(group(groups, "node:myapp")->kind, AppKind::dev);
}

TEST(Fold, NamesWithoutFriendlyName) {
  // Each row holds the process name, the expected key and the expected shown name. The key drops
  // .exe in any letter case here; the shown name drops .exe and .EXE but keeps .Exe. The first
  // letter is raised beyond ASCII too, as the last row shows, and an empty stem is shown as
  // Unknown.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"my tool.exe", "my tool", "My tool"},
      {"Setup.Exe", "setup", "Setup.Exe"},
      {" tool.EXE ", "tool", "Tool"},
      {".exe", "", "Unknown"},
      {"\xC3\xA9"
       "diteur.exe",
       "\xC3\xA9"
       "diteur",
       "\xC3\x89"
       "diteur"},
  };
  for (const auto& [name, key, shown] : cases) {
    // The path has a different file name, y.exe, so a key or name taken from the path would fail.
    auto groups = fold_processes({proc(5000, std::nullopt, name, R"(C:\x\y.exe)")});
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].key, key) << name;
    EXPECT_EQ(groups[0].name, shown) << name;
  }
}

TEST(Fold, CommandsCutAt300Characters) {
  std::string exact(299, 'a');
  exact += "\xC3\xA9";  // 300 characters, 301 bytes
  // One character over the limit. Counting bytes would already cut the text above, which has 301
  // bytes, and could split its last letter.
  std::string longer = exact + "b";
  std::vector<ProcessSample> s = {proc(5000, std::nullopt, "a.exe"),
                                  proc(5001, std::nullopt, "b.exe")};
  s[0].cmd = exact;
  s[1].cmd = longer;
  auto groups = fold_processes(s);
  EXPECT_EQ(group(groups, "a")->procs[0].cmd, exact);
  // The added bytes are the ellipsis character. It comes on top of the 300 characters kept, so a
  // shortened command is 301 characters long.
  EXPECT_EQ(group(groups, "b")->procs[0].cmd, exact + "\xE2\x80\xA6");
}

TEST(Fold, LargeGroupKeepsAllIdsButTheBusiest25) {
  std::vector<ProcessSample> s;
  for (uint32_t i = 0; i < 40; ++i) {
    // Ids fall from 9000 to 8727 as i grows, so the sorted check below can pass only if folding
    // orders them.
    ProcessSample p = proc(9000 - i * 7, std::nullopt, "worker.exe", R"(C:\w\worker.exe)");
    // Shares repeat every ten processes, giving four processes for each value from 0 to 9 and
    // leaving memory to settle the order among them.
    p.cpu = static_cast<float>(i % 10);
    p.mem = i;
    p.disk_bps = 1;
    s.push_back(p);
  }
  auto groups = fold_processes(s);
  ASSERT_EQ(groups.size(), 1u);
  const AppGroup& g = groups[0];
  EXPECT_EQ(g.count, 40u);
  EXPECT_EQ(g.pids.size(), 40u);
  EXPECT_TRUE(std::is_sorted(g.pids.begin(), g.pids.end()));
  EXPECT_EQ(g.procs.size(), 25u);
  // 4 × 45 = 180, the sum over all 40 processes; a sum over the 25 listed ones would be higher per
  // process but smaller in total.
  EXPECT_FLOAT_EQ(g.cpu, 4 * (0 + 1 + 2 + 3 + 4 + 5 + 6 + 7 + 8 + 9));
  EXPECT_EQ(g.disk_bps, 40.0);
  // Busiest first; equal processor shares by memory.
  EXPECT_EQ(g.procs[0].cpu, 9.0f);
  // Share 9 belongs to i = 9, 19, 29 and 39, and memory equals i, so 39 comes first and 29 second.
  EXPECT_EQ(g.procs[0].mem, 39u);
  EXPECT_EQ(g.procs[1].mem, 29u);
  // Compares neighbours, so the whole list is in order and not just its first two entries.
  for (size_t i = 1; i < g.procs.size(); ++i) {
    EXPECT_TRUE(g.procs[i - 1].cpu > g.procs[i].cpu ||
                (g.procs[i - 1].cpu == g.procs[i].cpu && g.procs[i - 1].mem >= g.procs[i].mem));
  }
}

TEST(Fold, OrphansAreAgentsAndDeveloperTools) {
  // Id 77 is not in the list, so its children count as having lost their parent. rustc has a
  // living parent, 12, in the same folder and joins cargo's group.
  auto groups = fold_processes({proc(10, 77, "claude.exe", R"(C:\c\claude.exe)"),
                                proc(11, 77, "notepad.exe", R"(C:\n\notepad.exe)"),
                                proc(12, 77, "cargo.exe", R"(C:\c\cargo.exe)"),
                                proc(13, 12, "rustc.exe", R"(C:\c\rustc.exe)"),
                                proc(14, std::nullopt, "go.exe", R"(C:\go\go.exe)")});
  EXPECT_TRUE(group(groups, "claude")->orphan);
  // Lost its parent as well, but an ordinary app is not marked for that.
  EXPECT_FALSE(group(groups, "notepad")->orphan);
  EXPECT_TRUE(group(groups, "cargo")->orphan);
  EXPECT_FALSE(group(groups, "go")->orphan);  // no parent at all
}

TEST(Fold, GroupsBusiestFirstAndNaNSortsAsZero) {
  std::vector<ProcessSample> s;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The two NaN loads and the real zero differ in memory, 500, 400 and 10. Treated as equal to
  // zero they must come out as b, e, f, with the real zero between the NaN ones. Comparing NaN
  // directly is false both ways, which would break the consistent order a sort needs.
  const std::tuple<const char*, float, uint64_t> loads[] = {
      {"a.exe", 1.0f, 10}, {"b.exe", nan, 500},  {"c.exe", 5.0f, 1},
      {"d.exe", 1.0f, 20}, {"e.exe", 0.0f, 400}, {"f.exe", nan, 10}};
  uint32_t pid = 5000;
  for (const auto& [name, cpu, mem] : loads) {
    // Ids rise with the row, so no two samples share one, and the lack of a parent keeps each
    // program in its own group.
    ProcessSample p = proc(pid++, std::nullopt, name, R"(C:\x\)" + std::string(name));
    p.cpu = cpu;
    p.mem = mem;
    s.push_back(p);
  }
  auto groups = fold_processes(s);
  std::vector<std::string> keys;
  for (const auto& g : groups) keys.push_back(g.key);
  // c leads with 5.0; d and a tie at 1.0 and are ordered by memory, 20 before 10.
  EXPECT_EQ(keys, (std::vector<std::string>{"c", "d", "a", "b", "e", "f"}));
}

TEST(Fold, SecondTreeOfOneProgramJoinsTheFirstGroup) {
  // Neither process has a parent, so they form separate trees that meet only through the same key.
  // The group keeps the path of the tree that came first.
  auto groups = fold_processes({proc(10, std::nullopt, "tool.exe", R"(C:\A\tool.exe)"),
                                proc(20, std::nullopt, "tool.exe", R"(C:\B\tool.exe)")});
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].exe, R"(C:\A\tool.exe)");
  EXPECT_EQ(groups[0].count, 2u);
}

std::vector<ProcessSample> load_fixture() {
  return test::process_samples(test::json_fixture("logic/processes_500.json"));
}

TEST(Fold, WindowsLikeFixture) {
  auto samples = load_fixture();
  // Checked first, because the counts below make sense only for the full fixture.
  ASSERT_EQ(samples.size(), 500u);
  auto groups = fold_processes(samples);
  uint64_t total = 0;
  std::set<std::string> keys;
  for (const auto& g : groups) {
    total += g.count;
    // The insertion reports false for a key already seen, so this fails if two groups share one.
    EXPECT_TRUE(keys.insert(g.key).second) << g.key;
    EXPECT_EQ(g.pids.size(), g.count);
    EXPECT_LE(g.procs.size(), 25u);
  }
  // With the count matching the id list in every group, this total shows that no process was
  // dropped or counted twice.
  EXPECT_EQ(total, 500u);
  EXPECT_EQ(group(groups, "chrome")->count, 42u);  // 41 browser processes and its crash handler
  EXPECT_EQ(group(groups, "agent:claude-code")->count, 5u);  // node and its four git runs
  EXPECT_EQ(group(groups, "eldenring")->kind, AppKind::game);
  EXPECT_EQ(group(groups, "eldenring")->count, 1u);  // its crash handler is no game and stays apart
  // The key is built from the runtime and its project, but the kind comes from what the process
  // runs, so this python group is ai and not dev.
  EXPECT_EQ(group(groups, "python:comfyui")->kind, AppKind::ai);
  EXPECT_TRUE(group(groups, "codex")->orphan);
  EXPECT_EQ(group(groups, "svchost")->count, 80u);
  EXPECT_EQ(group(groups, "svchost")->kind, AppKind::system);
  EXPECT_TRUE(
      std::is_sorted(groups.begin(), groups.end(), [](const AppGroup& a, const AppGroup& b) {
        // Equal groups compare false in both directions, so ties in both load and memory may stand
        // in either order.
        return a.cpu > b.cpu || (a.cpu == b.cpu && a.mem > b.mem);
      }));
}

}  // namespace
}  // namespace trovik::logic
