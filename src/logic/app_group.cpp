/*
 * Turns an app group into JSON by two routes: app_group_to_value builds a Json value, while
 * write_app_group sends the text straight to a JsonWriter and adds can_end and series, which the
 * caller supplies. app_group_text_size estimates the length of that text. A field added to a group
 * or process has to be carried through both routes and the estimate.
 */
#include "logic/app_group.h"

#include "base/json_writer.h"

namespace trovik::logic {

namespace {

// Strings and floats are converted here before they enter the value, whereas write_proc hands the
// members to the writer as they are.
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
  v["kind"] = std::string(to_text(g.kind));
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

namespace {

// Keys in byte order, as the value's dump lists them.
void write_proc(JsonWriter& out, const ProcInfo& p) {
  out.begin_object();
  out.key("cmd").value(p.cmd);
  out.key("cpu").value(p.cpu);
  out.key("disk_bps").value(p.disk_bps);
  out.key("mem").value(p.mem);
  out.key("name").value(p.name);
  // Braces widen the pid to 64 bits and would refuse to compile if the conversion could lose
  // digits.
  out.key("pid").value(uint64_t{p.pid});
  out.end_object();
}

}  // namespace

// An empty `series` still gives an empty array, so the key is present in each group.
void write_app_group(JsonWriter& out, const AppGroup& g, std::span<const float> series,
                     bool can_end) {
  out.begin_object();
  out.key("about").value(g.about);
  out.key("can_end").value(can_end);
  out.key("count").value(g.count);
  out.key("cpu").value(g.cpu);
  out.key("cwd").value(g.cwd);
  out.key("disk_bps").value(g.disk_bps);
  out.key("exe").value(g.exe);
  out.key("gpu").value(g.gpu);
  out.key("key").value(g.key);
  out.key("kind").value(to_text(g.kind));
  out.key("mem").value(g.mem);
  out.key("name").value(g.name);
  out.key("orphan").value(g.orphan);
  out.key("pids").begin_array();
  for (uint32_t pid : g.pids) out.value(uint64_t{pid});
  out.end_array();
  out.key("procs").begin_array();
  for (const ProcInfo& p : g.procs) write_proc(out, p);
  out.end_array();
  out.key("run_secs").value(g.run_secs);
  out.key("series").begin_array();
  for (float load : series) out.value(load);
  out.end_array();
  out.key("vram").value(g.vram);
  out.end_object();
}

size_t app_group_text_size(const AppGroup& g, size_t series_length) {
  // A pid takes at most 11 bytes: ten digits, as in 4294967295, and a comma. Three pids and a
  // series of 60 make 340 + 33 + 1,200 = 1,573 before the strings. Strings count at their raw
  // length, so escaping can push the real text past this estimate.
  size_t size = 340 + g.about.size() + g.cwd.size() + g.exe.size() + g.key.size() + g.name.size() +
                g.pids.size() * 11 + series_length * 20;
  for (const ProcInfo& p : g.procs) size += 96 + p.cmd.size() + p.name.size();
  return size;
}

std::vector<AppGroup> clone_app_groups(const std::vector<AppGroup>& groups) { return groups; }

}  // namespace trovik::logic
