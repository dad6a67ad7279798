#include "logic/fold.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "base/utf8.h"
#include "logic/classify.h"
#include "logic/names.h"
#include "logic/system_info.h"
#include "logic/upper_case.h"

namespace trovik::logic {
namespace {

// Processes that never take their children in, and that are never folded into
// an agent or a runtime: shells, terminals, system hosts and game launchers.
constexpr std::array<std::string_view, 32> kFoldStopNames = {"explorer",
                                                             "services",
                                                             "svchost",
                                                             "wininit",
                                                             "winlogon",
                                                             "userinit",
                                                             "system",
                                                             "smss",
                                                             "csrss",
                                                             "sihost",
                                                             "taskhostw",
                                                             "cmd",
                                                             "powershell",
                                                             "pwsh",
                                                             "windowsterminal",
                                                             "openconsole",
                                                             "conhost",
                                                             "wt",
                                                             "bash",
                                                             "sh",
                                                             "wsl",
                                                             "wslhost",
                                                             "wslrelay",
                                                             "dllhost",
                                                             "runtimebroker",
                                                             "taskeng",
                                                             "steam",
                                                             "epicgameslauncher",
                                                             "battle.net",
                                                             "goggalaxy",
                                                             "eadesktop",
                                                             "ubisoftconnect"};

// Folders every Linux program of the system shares: they are no app's own,
// so a child there belongs to whoever started it only by the other rules.
constexpr std::array<std::string_view, 6> kSharedProgramDirs = {
    "/usr/bin", "/bin", "/usr/sbin", "/sbin", "/usr/local/bin", "/usr/libexec"};

// Children with these names belong to the app that started them.
constexpr std::array<std::string_view, 5> kHelperNames = {"helper", "updater", "werfault",
                                                          "crashreporter", "crashpad_handler"};

// The programs of the web and network processes WebKitGTK starts as
// children of the program whose window it draws (by their files' names: the
// system's process names are cut to 15 characters).
constexpr std::array<std::string_view, 2> kWebKitChildNames = {"webkitwebprocess",
                                                               "webkitnetworkprocess"};

constexpr size_t kMaxProcs = 25;
constexpr size_t kMaxCmdChars = 300;

template <size_t N>
bool in_list(const std::array<std::string_view, N>& table, std::string_view stem) {
  return std::find(table.begin(), table.end(), stem) != table.end();
}

// Sort key of a load: a value that is not a number sorts as 0, so the order
// stays a strict weak ordering.
float sort_load(float v) { return std::isnan(v) ? 0.0f : v; }

// Busiest first: processor share descending, then memory descending, keeping
// the order of equal elements.
template <class T, class Cpu, class Mem>
void sort_busiest_first(std::vector<T>& items, Cpu cpu, Mem mem) {
  std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) {
    float ca = sort_load(cpu(a)), cb = sort_load(cpu(b));
    if (ca != cb) return ca > cb;
    return mem(a) > mem(b);
  });
}

std::string shorten_cmd(const std::string& cmd) {
  // No more bytes than the limit means no more characters either.
  if (cmd.size() <= kMaxCmdChars) return cmd;
  // Counts no further than the limit: command lines can run to megabytes.
  const std::string_view head = utf8_prefix(cmd, kMaxCmdChars);
  if (head.size() == cmd.size()) return cmd;
  std::string out(head);
  out += "\u2026";
  return out;
}

// The fallback display name: the reported name trimmed, without one ".exe" or
// ".EXE", its first character in upper case.
std::string fallback_name(std::string_view name) {
  name = trim_unicode(name);
  if (name.ends_with(".exe") || name.ends_with(".EXE")) name.remove_suffix(4);
  std::string out = upper_first(name);
  return out.empty() ? std::string("Unknown") : out;
}

struct Identity {
  std::string key;
  std::string name;
};

// What a parent's own texts say of the children that may fold into it.
enum class Parent : uint8_t { unknown, takes_none, takes_all_but_stops, by_path };

class Folder {
 public:
  Folder(const std::vector<ProcessSample>& samples, const OwnProcesses& own)
      : s_(samples),
        own_(own),
        stem_(samples.size()),
        kind_(samples.size()),
        lower_exe_(samples.size()),
        parent_(samples.size(), Parent::unknown),
        own_dir_(samples.size()),
        folds_(samples.size(), Decision::unknown),
        in_view_(samples.size(), Decision::unknown) {
    by_pid_.reserve(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
      by_pid_.emplace_back(samples[i].pid, i);
      stem_[i] = exe_stem(samples[i].name);
    }
    // Samples come in id order, so this rarely sorts; an id listed twice
    // finds its first sample.
    if (!std::is_sorted(by_pid_.begin(), by_pid_.end())) std::sort(by_pid_.begin(), by_pid_.end());
  }

  // Whether process i is this program's own or a process of its view.
  bool is_own(size_t i) { return (own_.pid != 0 && s_[i].pid == own_.pid) || in_view(i); }

  std::vector<AppGroup> run() {
    const size_t n = s_.size();
    std::vector<size_t> group_of_root(n, kNone);
    std::unordered_map<std::string, size_t> group_of_key;
    std::vector<AppGroup> groups;
    std::vector<std::vector<size_t>> members;
    for (size_t r = 0; r < n; ++r) {
      const size_t t = find_root(r);
      if (group_of_root[t] == kNone) {
        // The display name is worked out only for the root that opens a group.
        RootKey key = identity_key(t);
        auto [slot, fresh] = group_of_key.emplace(std::move(key.text), groups.size());
        if (fresh) {
          groups.push_back(new_group(t, {slot->first, display_name(t, key)}));
          members.emplace_back();
        }
        group_of_root[t] = slot->second;
      }
      const size_t g = group_of_root[t];
      add_process(groups[g], r, t);
      members[g].push_back(r);
    }
    for (size_t g = 0; g < groups.size(); ++g) finish(groups[g], members[g]);

    std::vector<size_t> order(groups.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    sort_busiest_first(
        order, [&](size_t i) { return groups[i].cpu; }, [&](size_t i) { return groups[i].mem; });
    std::vector<AppGroup> sorted;
    sorted.reserve(groups.size());
    for (size_t i : order) sorted.push_back(std::move(groups[i]));
    return sorted;
  }

 private:
  enum class Decision { unknown, fold, stop };
  static constexpr size_t kNone = static_cast<size_t>(-1);

  std::optional<size_t> index_of(std::optional<uint32_t> pid) const {
    if (!pid) return std::nullopt;
    auto it =
        std::lower_bound(by_pid_.begin(), by_pid_.end(), std::pair<uint32_t, size_t>(*pid, 0));
    if (it == by_pid_.end() || it->first != *pid) return std::nullopt;
    return it->second;
  }

  AppKind kind(size_t i) {
    if (!kind_[i]) {
      const auto& p = s_[i];
      kind_[i] = classify_process(p.name, p.exe, p.cmd, p.pid);
    }
    return *kind_[i];
  }

  const std::string& lower_exe(size_t i) {
    if (!lower_exe_[i]) lower_exe_[i] = lower_ascii(s_[i].exe);
    return *lower_exe_[i];
  }

  // Worked out once per parent, however many children it has.
  Parent parent_rule(size_t p) {
    if (parent_[p] == Parent::unknown) {
      const std::string& pstem = stem_[p];
      const auto& parent = s_[p];
      if (in_list(kFoldStopNames, pstem) || parent.pid == 0 || parent.pid == 4) {
        parent_[p] = Parent::takes_none;
      } else if (is_dev_runtime(pstem) || is_agent_process(pstem, parent.exe, parent.cmd)) {
        parent_[p] = Parent::takes_all_but_stops;
      } else {
        parent_[p] = Parent::by_path;
        // The parent's program folder, unless it is one every program shares.
        const std::string_view dir = parent_dir(lower_exe(p));
        if (!in_list(kSharedProgramDirs, dir)) own_dir_[p] = dir;
      }
    }
    return parent_[p];
  }

  // Whether process i is where this program's web view starts: the browser
  // process the view named, or a WebKit process the program started.
  bool is_view_root(size_t i) {
    const uint32_t pid = s_[i].pid;
    if (pid == 0 || pid == own_.pid) return false;
    if (std::find(own_.view.begin(), own_.view.end(), pid) != own_.view.end()) return true;
    return own_.pid != 0 && s_[i].parent == own_.pid &&
           in_list(kWebKitChildNames, path_file_name(lower_exe(i)));
  }

  // Whether process i is the view's root or one of its descendants (the
  // browser's renderer, graphics and utility processes, its crash handler).
  bool in_view(size_t i) {
    if (in_view_[i] == Decision::unknown) {
      // Marked first, so that a loop of parent ids ends here.
      in_view_[i] = Decision::stop;
      bool inside = is_view_root(i);
      if (!inside) {
        auto p = index_of(s_[i].parent);
        inside = p && *p != i && s_[*p].run_secs + 2 >= s_[i].run_secs && in_view(*p);
      }
      in_view_[i] = inside ? Decision::fold : Decision::stop;
    }
    return in_view_[i] == Decision::fold;
  }

  // Whether child c joins the group of its parent p; depends on the two alone.
  bool folds_into(size_t c, size_t p) {
    const std::string& pstem = stem_[p];
    const std::string& cstem = stem_[c];
    // A parent that started after the child (with 2 s of slack) is a newer
    // process that reuses the id.
    if (s_[p].run_secs + 2 < s_[c].run_secs) return false;
    // The program's own view is part of the program: its browser runs from
    // the runtime's folder, its helpers from the browser's.
    if (is_view_root(c)) return s_[p].pid == own_.pid;
    if (in_view(p)) return true;
    const Parent rule = parent_rule(p);
    if (rule == Parent::takes_none) return false;
    if (rule == Parent::takes_all_but_stops) return !in_list(kFoldStopNames, cstem);
    if (s_[c].exe.empty() || cstem == pstem) return true;
    const std::string_view dir = own_dir_[p];
    if (!dir.empty()) {
      const std::string& cexe = lower_exe(c);
      if (cexe.starts_with(dir) && cexe.find("\\steamapps\\") == std::string::npos) return true;
    }
    return in_list(kHelperNames, cstem);
  }

  size_t find_root(size_t r) {
    size_t c = r;
    visited_.assign(1, s_[r].pid);
    for (;;) {
      auto p = index_of(s_[c].parent);
      if (!p) return c;
      const uint32_t ppid = s_[*p].pid;
      if (std::find(visited_.begin(), visited_.end(), ppid) != visited_.end()) return c;
      visited_.push_back(ppid);
      // The decision for c only ever concerns the sample its parent id names.
      if (folds_[c] == Decision::unknown) {
        folds_[c] = folds_into(c, *p) ? Decision::fold : Decision::stop;
      }
      if (folds_[c] == Decision::stop) return c;
      c = *p;
    }
  }

  // A root's group key, with the agent or project it names, which the
  // display name shows.
  struct RootKey {
    std::string text;
    std::optional<std::string_view> agent;
    std::optional<std::string> project;
  };

  RootKey identity_key(size_t t) const {
    const auto& root = s_[t];
    const std::string& stem = stem_[t];
    RootKey key;
    if (is_agent_interpreter(stem)) key.agent = agent_from_cmdline(root.cmd);
    if (key.agent) {
      key.text = "agent:" + lower_ascii(*key.agent);
      std::replace(key.text.begin(), key.text.end(), ' ', '-');
      return key;
    }
    if (is_dev_runtime(stem)) {
      key.project = project_from_cwd(root.cwd);
      if (key.project) {
        key.text = stem + ":" + lower_ascii(*key.project);
        return key;
      }
    }
    key.text = stem;
    return key;
  }

  std::string display_name(size_t t, const RootKey& key) const {
    if (key.agent) return std::string(*key.agent);
    const std::string& stem = stem_[t];
    auto friendly = friendly_app_name(stem);
    if (is_dev_runtime(stem)) {
      std::string base = friendly ? std::string(*friendly) : stem;
      return key.project ? base + " \u00B7 " + *key.project : base;
    }
    return friendly ? std::string(*friendly) : fallback_name(s_[t].name);
  }

  AppGroup new_group(size_t t, Identity id) {
    const auto& root = s_[t];
    AppGroup g;
    g.key = std::move(id.key);
    g.name = std::move(id.name);
    g.kind = kind(t);
    g.exe = program_file_path(root.exe);
    g.cwd = root.cwd;
    if (auto note = process_note(stem_[t])) g.about = std::string(note->what);
    return g;
  }

  void add_process(AppGroup& g, size_t r, size_t t) {
    const auto& p = s_[r];
    if (r == t && p.parent && !index_of(p.parent) &&
        (kind(r) == AppKind::agent || kind(r) == AppKind::dev)) {
      g.orphan = true;
    }
    g.pids.push_back(p.pid);
    g.count += 1;
    g.cpu += p.cpu;
    g.mem += p.mem;
    g.disk_bps += p.disk_bps;
    g.run_secs = std::max(g.run_secs, p.run_secs);
  }

  // The busiest processes become the group's ProcInfos; ids go in ascending.
  void finish(AppGroup& g, std::vector<size_t>& idx) {
    sort_busiest_first(
        idx, [&](size_t i) { return s_[i].cpu; }, [&](size_t i) { return s_[i].mem; });
    const size_t kept = std::min(idx.size(), kMaxProcs);
    g.procs.reserve(kept);
    for (size_t k = 0; k < kept; ++k) {
      const auto& p = s_[idx[k]];
      g.procs.push_back(ProcInfo{p.pid, p.name, p.cpu, p.mem, p.disk_bps, shorten_cmd(p.cmd)});
    }
    std::sort(g.pids.begin(), g.pids.end());
  }

  const std::vector<ProcessSample>& s_;
  const OwnProcesses& own_;
  std::vector<std::pair<uint32_t, size_t>> by_pid_;  // ordered
  std::vector<std::string> stem_;
  std::vector<std::optional<AppKind>> kind_;
  std::vector<std::optional<std::string>> lower_exe_;
  std::vector<Parent> parent_;
  std::vector<std::string_view> own_dir_;  // into lower_exe_, which never moves
  std::vector<Decision> folds_;
  std::vector<Decision> in_view_;  // fold: inside the program's own view
  std::vector<uint32_t> visited_;
};

}  // namespace

std::vector<AppGroup> fold_processes(const std::vector<ProcessSample>& samples,
                                     const OwnProcesses& own) {
  return Folder(samples, own).run();
}

std::optional<OwnLoad> own_load(const std::vector<ProcessSample>& samples,
                                const OwnProcesses& own) {
  const bool present = std::any_of(samples.begin(), samples.end(),
                                   [&](const ProcessSample& p) { return p.pid == own.pid; });
  if (own.pid == 0 || !present) return std::nullopt;
  Folder folder(samples, own);
  OwnLoad load;
  for (size_t i = 0; i < samples.size(); ++i) {
    if (!folder.is_own(i)) continue;
    load.cpu += samples[i].cpu;
    load.mem += samples[i].mem;
  }
  return load;
}

}  // namespace trovik::logic
