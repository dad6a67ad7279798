#include "logic/app_group.h"

namespace trovik {

namespace {

Json proc_to_value(const ProcInfo& p) {
  Json v = Json::object();
  v["pid"] = p.pid;
  v["name"] = lossy_utf8(p.name);
  v["cpu"] = json_f32(p.cpu);
  v["mem"] = p.mem;
  v["disk_bps"] = json_f64(p.disk_bps);
  v["cmd"] = lossy_utf8(p.cmd);
  return v;
}

}  // namespace

Json app_group_to_value(const AppGroup& g) {
  Json v = Json::object();
  v["key"] = lossy_utf8(g.key);
  v["name"] = lossy_utf8(g.name);
  v["kind"] = std::string(g.kind);
  v["exe"] = lossy_utf8(g.exe);
  v["cwd"] = lossy_utf8(g.cwd);
  v["pids"] = g.pids;
  v["count"] = g.count;
  v["cpu"] = json_f32(g.cpu);
  v["mem"] = g.mem;
  v["disk_bps"] = json_f64(g.disk_bps);
  v["gpu"] = json_f32(g.gpu);
  v["vram"] = g.vram;
  v["run_secs"] = g.run_secs;
  v["orphan"] = g.orphan;
  v["about"] = lossy_utf8(g.about);
  Json procs = Json::array();
  for (const auto& p : g.procs) procs.push_back(proc_to_value(p));
  v["procs"] = std::move(procs);
  return v;
}

std::vector<AppGroup> clone_app_groups(const std::vector<AppGroup>& groups) { return groups; }

}  // namespace trovik
