/*
 * Gathers listening ports, local model servers, developer app groups and graphics memory into one
 * JSON object. The base object comes either from the system's socket list plus two server probes
 * or from a script, and both are finished before the monitor is locked. Under the lock,
 * devtools_answer then joins the ports with the process samples and adds the groups and graphics
 * cards. The group and sample pointers used on the way point into the monitor's data, so they hold
 * only while it stays locked.
 */
#include "commands/dev.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "app_state.h"
#include "base/utf8.h"
#include "gpu/focus.h"
#include "gpu/live.h"
#include "logic/classify.h"
#include "winps/winps.h"

namespace trovik::commands {
namespace {

constexpr size_t kGpuApps = 5;

// "HTTP/1.1 200 OK": a status from 200 to 299, as a web request counts success.
bool status_ok(std::string_view reply) {
  if (!reply.starts_with("HTTP/")) return false;
  const size_t blank = reply.find(' ');
  // In "HTTP/1.1 200 OK" the blank is at 8, so the digit tested is at 9. The length test wants
  // room for three digits: "HTTP/1.1 20" has 11 characters, 8 + 3 is not below 11, and it is
  // refused.
  return blank != std::string_view::npos && blank + 3 < reply.size() && reply[blank + 1] == '2';
}

// The reply's body when the server answered with success and a JSON object.
std::optional<Json> answer_body(const std::optional<std::string>& reply) {
  if (!reply || !status_ok(*reply)) return std::nullopt;
  Json body = gpu::model_server_reply_body(*reply);
  if (!body.is_object()) return std::nullopt;
  return body;
}

// The first group whose processes include the id; pids are ascending.
const logic::AppGroup* group_of(const std::vector<logic::AppGroup>& groups, uint32_t pid) {
  for (const logic::AppGroup& g : groups) {
    // The binary search needs each group's pids kept ascending; in an unsorted list it could miss
    // an id that is there.
    if (std::binary_search(g.pids.begin(), g.pids.end(), pid)) return &g;
  }
  return nullptr;
}

// A port's "pid" when it is a whole number from 0 up that a process id can
// be, else 0.
uint32_t port_pid(const Json& port) {
  auto it = port.find("pid");
  if (it == port.end()) return 0;
  uint64_t pid = 0;
  // Unsigned numbers are tested first because is_number_integer is true for them too, and a large
  // one read as int64_t could turn negative.
  if (it->is_number_unsigned()) {
    pid = it->get<uint64_t>();
  } else if (it->is_number_integer() && it->get<int64_t>() > 0) {
    pid = static_cast<uint64_t>(it->get<int64_t>());
  }
  // Too large a number becomes 0 instead of being cut to 32 bits: 4294967300 would otherwise pass
  // as process 4.
  return pid <= UINT32_MAX ? static_cast<uint32_t>(pid) : 0;
}

void join_port(Json& port, const logic::ProcessSample& p,
               const std::vector<logic::AppGroup>& groups) {
  const std::string cwd = lossy_utf8(p.cwd);
  const logic::AppGroup* group = group_of(groups, p.pid);
  port["name"] = lossy_utf8(p.name);
  port["cmd"] = cut_command_line(p.cmd);
  port["cwd"] = cwd;
  port["project"] = text_or_null(logic::project_from_cwd(cwd));
  port["runSecs"] = p.run_secs;
  port["mem"] = p.mem;
  port["kind"] = to_text(logic::classify_process(p.name, p.exe, p.cmd, p.pid));
  port["group"] = group ? Json(group->key) : Json(nullptr);
}

// Whether a process named "ollama..." ran in the latest pass: its server is
// then starting, busy or refusing the probe, but running.
bool runs_ollama(const logic::MonitorState& monitor) {
  return std::any_of(
      monitor.proc_samples.begin(), monitor.proc_samples.end(),
      [](const logic::ProcessSample& p) { return lower_ascii(p.name).starts_with("ollama"); });
}

// The object the script would print, from the system's own list of sockets
// and the two model servers; WSL and Docker are Windows' alone.
Json native_object(const std::vector<platform::ListeningSocket>& sockets,
                   const DevSources& sources) {
  return Json{
      {"docker", nullptr},
      {"lmstudio", lmstudio_value(gpu::model_server_get(sources.lmstudio, "/api/v0/models"))},
      {"ollama", ollama_value(gpu::model_server_get(sources.ollama, "/api/ps"))},
      {"ports", listening_ports_value(sockets)},
      {"wsl", nullptr}};
}

}  // namespace

Json listening_ports_value(const std::vector<platform::ListeningSocket>& sockets) {
  std::map<std::pair<uint16_t, uint32_t>, std::set<std::string>> by_port;
  for (const auto& s : sockets) by_port[{s.port, s.pid}].insert(s.address);
  Json out = Json::array();
  for (const auto& [key, addresses] : by_port) {
    std::string joined;
    for (const std::string& a : addresses) joined += (joined.empty() ? "" : ", ") + a;
    out.push_back(Json{{"address", lossy_utf8(joined)}, {"pid", key.second}, {"port", key.first}});
  }
  return out;
}

Json ollama_value(const std::optional<std::string>& reply) {
  auto body = answer_body(reply);
  // Null means no usable answer; a server that answers with no models gives an empty list with
  // "running" true.
  if (!body) return nullptr;
  Json models = Json::array();
  for (const gpu::LocalModel& m : gpu::models_in_body(*body)) {
    models.push_back(
        Json{{"name", m.name}, {"size", m.size}, {"until", m.until}, {"vram", m.size_vram}});
  }
  return Json{{"models", std::move(models)}, {"running", true}};
}

Json lmstudio_value(const std::optional<std::string>& reply) {
  auto body = answer_body(reply);
  if (!body) return nullptr;
  Json models = Json::array();
  auto data = body->find("data");
  if (data != body->end() && data->is_array()) {
    for (const Json& e : *data) {
      // The object test comes first because value() throws on other types. A missing "state" reads
      // as null, which differs from "loaded", so that entry is skipped.
      if (!e.is_object() || e.value("state", Json()) != "loaded") continue;
      const Json id = e.value("id", Json());
      models.push_back(Json{{"name", id.is_string() ? id : Json("")}});
    }
  }
  return Json{{"models", std::move(models)}, {"running", true}};
}

std::string cut_command_line(std::string_view cmd) {
  // Made valid before the cut, because code points can only be counted reliably in valid UTF-8.
  const std::string valid = lossy_utf8(cmd);
  return std::string(utf8_prefix(valid, kPortCmdChars));
}

void join_ports(Json& ports, const logic::MonitorState& monitor) {
  if (!ports.is_array()) return;
  // An index by id saves a search through the samples for each port. It holds pointers into the
  // monitor's samples, and emplace keeps the first sample should an id occur twice.
  std::unordered_map<uint32_t, const logic::ProcessSample*> by_pid;
  for (const logic::ProcessSample& p : monitor.proc_samples) by_pid.emplace(p.pid, &p);
  for (Json& port : ports) {
    if (!port.is_object()) continue;
    auto it = by_pid.find(port_pid(port));
    if (it != by_pid.end()) join_port(port, *it->second, monitor.groups);
  }
}

const logic::AppGroup* next_dev_group(const std::vector<logic::AppGroup>& groups, size_t& at) {
  while (at < groups.size()) {
    // The index moves on before the kind is tested, so the next call resumes after the returned
    // group. If only groups 1 and 2 match, calls from 0 return group 1 with `at` 2, group 2 with
    // `at` 3, then null at the end.
    const logic::AppGroup& g = groups[at++];
    if (g.kind == logic::AppKind::ai || g.kind == logic::AppKind::agent ||
        g.kind == logic::AppKind::dev)
      return &g;
  }
  return nullptr;
}

std::optional<Json> next_gpu_card(const std::vector<gpu::GpuAdapter>& adapters,
                                  const std::vector<logic::AdapterUsage>& usages, size_t& at) {
  while (at < adapters.size()) {
    const gpu::GpuAdapter& a = adapters[at++];
    const logic::AdapterUsage* use =
        a.luid.empty() ? nullptr : gpu::find_adapter_usage(usages, a.luid);
    if (!use) continue;
    return Json{{"busy", json_f32(use->busy)},
                {"integrated", a.integrated},
                {"name", lossy_utf8(a.name)},
                {"used", use->dedicated},
                {"vram", a.vram}};
  }
  return std::nullopt;
}

Json dev_gpu_value(std::vector<gpu::GpuAdapter> adapters, const logic::MonitorState& monitor) {
  // This has to come before the cards are built, as they find their usage by the key set here; the
  // adapters are taken by value so that they can be changed.
  gpu::match_adapter_luids(adapters, monitor.graphics.adapters);
  Json cards = Json::array();
  size_t at = 0;
  while (auto card = next_gpu_card(adapters, monitor.graphics.adapters, at)) {
    cards.push_back(std::move(*card));
  }
  Json apps = Json::array();
  for (const gpu::VramHog& hog :
       gpu::find_gpu_hogs(monitor.groups, "", monitor.graphics, std::nullopt)) {
    // Tested before adding, so a sixth app ends the loop; keeping the largest five relies on the
    // order find_gpu_hogs returns.
    if (apps.size() == kGpuApps) break;
    apps.push_back(Json{{"name", lossy_utf8(hog.app->name)}, {"vram", hog.bytes}});
  }
  return Json{{"apps", std::move(apps)}, {"cards", std::move(cards)}};
}

Json devtools_answer(Json base, std::vector<gpu::GpuAdapter> adapters,
                     const logic::MonitorState& monitor) {
  // Anything but an object is replaced by an empty one, since writing "groups" by key would throw
  // on an array or a text.
  if (!base.is_object()) base = Json::object();
  auto ports = base.find("ports");
  if (ports != base.end()) join_ports(*ports, monitor);
  Json groups = Json::array();
  size_t at = 0;
  while (const logic::AppGroup* g = next_dev_group(monitor.groups, at)) {
    groups.push_back(logic::app_group_to_value(*g));
  }
  base["groups"] = std::move(groups);
  base["gpu"] = dev_gpu_value(std::move(adapters), monitor);
  return base;
}

Result<Json> devtools(const AppState& state, const DevSources& sources) {
  Json base;
  // An empty function counts as no list and leads to the script. A list with no sockets is still a
  // list, so the object is then built here with no ports.
  auto sockets = sources.listeners ? sources.listeners() : std::nullopt;
  if (sockets) {
    base = native_object(*sockets, sources);
  } else {
    Result<Json> script = winps::run_script("devtools");
    if (!script) return script.failure();
    base = std::move(*script);
  }
  gpu::GraphicsInfo info = gpu::parse_graphics_info(state.system_facts->snapshot(),
                                                    state.graphics_cache->snapshot().value);
  // Locked only now, because the probes and the script can take seconds and sampling would wait
  // for them.
  auto monitor = state.monitor->lock();
  // Testing sockets first keeps the key lookup to the object built here; the script's value may be
  // of another type. A probe without a usable answer left null, and a running process turns that
  // into "running" with no models.
  if (sockets && base["ollama"].is_null() && runs_ollama(*monitor)) {
    base["ollama"] = Json{{"models", Json::array()}, {"running", true}};
  }
  return devtools_answer(std::move(base), std::move(info.adapters), *monitor);
}

}  // namespace trovik::commands
