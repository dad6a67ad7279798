// The developer view: the script's (or the system's own) listening ports
// joined with the monitor's latest pass, the developer groups, the graphics
// part, and the model servers probed on loopback.
#include "commands/dev.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <sstream>

#include "app_state.h"
#include "base/numbers.h"
#include "base/utf8.h"
#include "common/test_support.h"
#include "core/log.h"
#include "gpu/loopback_server.h"
#include "platform/process_info.h"
#include "winps/fake_tools.h"
#include "winps/winps.h"

namespace trovik::commands {
namespace {

using test::FakeTools;
using test::LoopbackServer;

constexpr uint32_t kGonePid = 4000000;  // no process has it
// The blank line at the end closes the headers, so a test makes a whole reply by appending the
// body directly. There is no Content-Length, so the body ends where the connection does.
constexpr const char* kOk = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n";

// Returns the keys in the order the object iterates them. The expected lists in these tests are
// alphabetical, so a comparison checks that no key is missing or extra.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

const std::vector<std::string> kJoinedKeys = {"address", "cmd", "cwd",  "group",   "kind",   "mem",
                                              "name",    "pid", "port", "project", "runSecs"};

// A port that nothing listens on.
gpu::ModelServerProbe nobody() {
  // The port 0 here is only a placeholder until the listener below has been given a real one.
  gpu::ModelServerProbe probe{0, 300, 2000, 2000};
  // Taking a port with a real listener and then giving it up yields a number that was free a
  // moment ago. A fixed number could belong to some program on the machine.
  LoopbackServer gone({""});
  probe.port = gone.port();
  gone.release();
  return probe;
}

// Memory and run time are the same for each sample: 140 MiB and 5400 seconds. The join test
// expects exactly these in "mem" and "runSecs", so change them together.
logic::ProcessSample sample(uint32_t pid, std::string name, std::string cmd, std::string cwd) {
  logic::ProcessSample p;
  p.pid = pid;
  p.name = std::move(name);
  // Reads p.name and not the parameter, which was moved from on the line above.
  p.exe = "/usr/bin/" + p.name;
  p.cmd = std::move(cmd);
  p.cwd = std::move(cwd);
  p.mem = 140 * kMiB;
  p.run_secs = 5400;
  return p;
}

logic::AppGroup group(std::string key, logic::AppKind kind, std::vector<uint32_t> pids) {
  logic::AppGroup g;
  // The name has to be built before the key is moved away. For the key "code" it gives "code app",
  // which the graphics tests rely on.
  g.name = key + " app";
  g.key = std::move(key);
  g.kind = kind;
  g.pids = std::move(pids);
  return g;
}

// The pointer leads into the answer itself, so it is good only while that answer lives unchanged.
// A port without a row gives nullptr.
const Json* port_of(const Json& answer, uint64_t port) {
  for (const Json& p : answer["ports"]) {
    if (p["port"] == port) return &p;
  }
  return nullptr;
}

// Seeds the monitor with two processes and four groups, and points both model server probes at
// ports nobody answers. That way an Ollama or LM Studio running on the test machine cannot change
// a result. A test then replaces the listeners, the script's answer or a probe's port as it needs.
class Devtools : public ::testing::Test {
 protected:
  Devtools() {
    sources_.ollama = nobody();
    sources_.lmstudio = nobody();
    // The lock is held to the end of the constructor, so samples and groups are both in place
    // before a test can call devtools().
    auto m = state_.monitor->lock();
    m->proc_samples = {sample(own_, "node", "node server.js --port 5173", "/home/sam/src/shop"),
                       sample(77, "bash", "bash", "/")};
    // Only "code" and "claude" are of a kind the view lists; "bash" and "os" are there to be left
    // out. "bash" still serves the port join, which finds a process's group whatever its kind. Pid
    // 3 has no sample.
    m->groups = {
        group("bash", logic::AppKind::app, {77}), group("code", logic::AppKind::dev, {3, own_}),
        group("claude", logic::AppKind::agent, {12}), group("os", logic::AppKind::system, {1})};
  }

  // The script's object with the ports given, for the run that needs it.
  void script_lists(const Json& ports) {
    tools_.answer_script(
        "devtools",
        Json{{"docker", {{"containers", Json::array()}, {"engine", "stopped"}}},
             {"lmstudio", nullptr},
             {"ollama", nullptr},
             {"ports", ports},
             {"wsl", {{"configExists", true}, {"distros", Json::array()}, {"memoryLimit", "8GB"}}}}
            .dump());
  }

  FakeTools tools_;
  AppState state_;
  DevSources sources_;
  // Declared last but set by its initializer before the constructor's body runs, so the samples
  // and groups built there can use it.
  const uint32_t own_ = platform::current_pid();
};

// The test's own listener: Linux finds it in the kernel's tables, Windows
// through the script (here the stand-in, which lists it as the real one would).
TEST_F(Devtools, OwnLoopbackListenerAppearsJoinedWithItsProcess) {
  // The listener has to stay open until devtools() has returned, since on Linux the row comes from
  // the live socket.
  LoopbackServer server({""});
  script_lists(Json::array({{{"address", "127.0.0.1"}, {"pid", own_}, {"port", server.port()}}}));
  auto answer = devtools(state_, sources_);
  server.release();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(keys_of(*answer), (std::vector<std::string>{"docker", "gpu", "groups", "lmstudio",
                                                        "ollama", "ports", "wsl"}));
  // Looked up by port and not by index, because the system's own list can hold other listeners of
  // the machine as well.
  const Json* port = port_of(*answer, server.port());
  ASSERT_TRUE(port) << answer->dump();
  EXPECT_EQ(keys_of(*port), kJoinedKeys);
  EXPECT_EQ((*port)["address"], "127.0.0.1");
  EXPECT_EQ((*port)["pid"], own_);
  EXPECT_EQ((*port)["name"], "node");
  EXPECT_EQ((*port)["cmd"], "node server.js --port 5173");
  EXPECT_EQ((*port)["cwd"], "/home/sam/src/shop");
  // The project is the last folder of the working directory: "/home/sam/src/shop" gives "shop".
  EXPECT_EQ((*port)["project"], "shop");
  EXPECT_EQ((*port)["kind"], "dev");
  // The group comes from its pid list: "code" holds 3 and this process.
  EXPECT_EQ((*port)["group"], "code");
  EXPECT_EQ((*port)["mem"], 140 * kMiB);
  EXPECT_EQ((*port)["runSecs"], 5400u);
  // The groups of kind agent, dev and ai, in the monitor's order.
  ASSERT_EQ((*answer)["groups"].size(), 2u);
  EXPECT_EQ((*answer)["groups"][0]["key"], "code");
  EXPECT_EQ((*answer)["groups"][1]["key"], "claude");
}

TEST_F(Devtools, ScriptPortsJoinOnlyWhatTheMonitorSaw) {
  // No value means that the system cannot list its sockets, which sends devtools() to the script.
  // An empty list would be an answer.
  sources_.listeners = [] { return std::nullopt; };
  // Only the first row may join. The number 4294967296 + 77 is 2^32 + 77, whose low 32 bits are
  // 77, so narrowing it before checking the range would wrongly join it to bash. The text "77" and
  // the fractional 77.0 must not be converted to the id either.
  script_lists(Json::array({
      {{"address", "0.0.0.0, ::"}, {"pid", 77}, {"port", 22}},
      {{"address", "127.0.0.1"}, {"pid", kGonePid}, {"port", 5432}},
      {{"address", "::1"}, {"pid", -5}, {"port", 6000}},
      {{"address", "::1"}, {"pid", "77"}, {"port", 6001}},
      {{"address", "::1"}, {"pid", 77.0}, {"port", 6002}},
      {{"address", "::1"}, {"pid", 4294967296 + 77}, {"port", 6003}},
      "not a port",
  }));
  auto answer = devtools(state_, sources_);
  ASSERT_TRUE(answer) << answer.error();
  const Json& ports = (*answer)["ports"];
  // All seven entries stay, in the script's order, so the indexes below match the rows above.
  ASSERT_EQ(ports.size(), 7u);
  EXPECT_EQ(ports[0]["address"], "0.0.0.0, ::");
  EXPECT_EQ(ports[0]["group"], "bash");
  EXPECT_TRUE(ports[0]["project"].is_null());  // "/" names no project
  // An ended process and ids that are negative, text, fractional or too
  // large keep what the script gave.
  for (size_t i : {1u, 2u, 3u, 4u, 5u}) {
    // Exactly three keys: a row that does not join gets no null fields for the missing process.
    EXPECT_EQ(keys_of(ports[i]), (std::vector<std::string>{"address", "pid", "port"})) << i;
  }
  EXPECT_EQ(ports[1], Json({{"address", "127.0.0.1"}, {"pid", kGonePid}, {"port", 5432}}));
  // An entry that is no object is handed on as it came and does not fail the others.
  EXPECT_EQ(ports[6], "not a port");
  // The script's other parts pass through.
  EXPECT_EQ((*answer)["docker"]["engine"], "stopped");
  EXPECT_EQ((*answer)["wsl"]["memoryLimit"], "8GB");
  EXPECT_EQ(tools_.runs("powershell").size(), 1u);
}

TEST_F(Devtools, AFailingScriptFailsTheCommandWithItsMessage) {
  sources_.listeners = [] { return std::nullopt; };
  // Empty output, the message on the error stream and exit code 1. The message becomes the
  // command's error word for word.
  tools_.answer_script("devtools", "", "Get-NetTCPConnection : boom", 1);
  auto answer = devtools(state_, sources_);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Get-NetTCPConnection : boom");
  // Where the system lists its sockets, no script runs.
  sources_.listeners = [] { return std::vector<platform::ListeningSocket>{}; };
  EXPECT_TRUE(devtools(state_, sources_));
  EXPECT_EQ(tools_.runs("powershell").size(), 1u);
}

TEST_F(Devtools, SystemSocketsGroupByPortAndProcess) {
  sources_.listeners = [this] {
    return std::vector<platform::ListeningSocket>{
        {"::", 8080, own_},      {"0.0.0.0", 8080, own_},     {"0.0.0.0", 8080, own_},
        {"127.0.0.1", 8080, 77}, {"127.0.0.1", 22, kGonePid}, {"0.0.0.0", 631, 0}};
  };
  auto answer = devtools(state_, sources_);
  ASSERT_TRUE(answer) << answer.error();
  const Json& ports = (*answer)["ports"];
  ASSERT_EQ(ports.size(), 4u);
  // Rows are sorted by port and then by pid, so 22 and 631 come before the two rows on 8080. Pid 0
  // stays in the list without process fields.
  EXPECT_EQ(ports[0], Json({{"address", "127.0.0.1"}, {"pid", kGonePid}, {"port", 22}}));
  EXPECT_EQ(ports[1], Json({{"address", "0.0.0.0"}, {"pid", 0}, {"port", 631}}));
  // Two processes on one port follow their ids; this test's own id may be
  // below 77 (Wine hands out small ids).
  const bool own_first = own_ < 77;
  // The two rows on 8080 hold the indexes 2 and 3, the smaller pid first.
  const Json& bash_row = ports[own_first ? 3 : 2];
  const Json& own_row = ports[own_first ? 2 : 3];
  EXPECT_EQ(bash_row["address"], "127.0.0.1");
  EXPECT_EQ(bash_row["name"], "bash");
  EXPECT_EQ(bash_row["pid"], 77);
  EXPECT_EQ(own_row["address"], "0.0.0.0, ::");
  EXPECT_EQ(own_row["pid"], own_);
  // Docker and WSL facts come only from the script, which did not run. The model servers are null
  // because neither probe was answered and no sample is an Ollama process.
  for (const char* key : {"docker", "lmstudio", "ollama", "wsl"}) {
    EXPECT_TRUE((*answer)[key].is_null()) << key;
  }
}

TEST_F(Devtools, ModelServersAnsweringOnLoopback) {
  sources_.listeners = [] { return std::vector<platform::ListeningSocket>{}; };
  LoopbackServer ollama(
      {std::string(kOk) +
       R"({"models":[{"name":"llama3.1:8b","size":5000000000,"size_vram":4500000000,)"
       R"("expires_at":"2026-12-15T08:00:00Z"}]})"});
  // Of the four entries two count. The one not loaded and the bare 7 are dropped, while the loaded
  // one without an id is kept under an empty name.
  LoopbackServer lmstudio({std::string(kOk) +
                           R"({"data":[{"id":"qwen2.5-7b","state":"loaded"},)"
                           R"({"id":"phi-3","state":"not-loaded"},7,{"state":"loaded"}]})"});
  sources_.ollama.port = ollama.port();
  sources_.lmstudio.port = lmstudio.port();
  auto answer = devtools(state_, sources_);
  ASSERT_TRUE(answer) << answer.error();
  // The reply's "expires_at" comes out as "until" and "size_vram" as "vram".
  EXPECT_EQ((*answer)["ollama"],
            Json::parse(R"({"models":[{"name":"llama3.1:8b","size":5000000000,)"
                        R"("until":"2026-12-15T08:00:00Z","vram":4500000000}],"running":true})"));
  EXPECT_EQ((*answer)["lmstudio"],
            Json::parse(R"({"models":[{"name":"qwen2.5-7b"},{"name":""}],"running":true})"));
  // The request is compared byte for byte, including the empty line that ends it. HTTP/1.0 keeps a
  // server from replying in chunks, so the body can be read as it stands up to the close.
  EXPECT_EQ(ollama.request(), "GET /api/ps HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(lmstudio.request(), "GET /api/v0/models HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
}

TEST(DevModelServers, RepliesThatAreNoAnswer) {
  // Each reply goes through both readers. The 404 carries a well-formed model list, so the status
  // must be checked before the body. A JSON body without a status line is no answer either, nor is
  // JSON that is not an object.
  const std::optional<std::string> replies[] = {
      std::nullopt,
      "HTTP/1.1 404 Not Found\r\n\r\n{\"models\":[]}",
      "HTTP/1.1 500 Internal Server Error\r\n\r\n{}",
      std::string(kOk) + "[1,2]",
      std::string(kOk) + "not json",
      "{\"models\":[]}",
      "",
  };
  for (const auto& reply : replies) {
    EXPECT_TRUE(ollama_value(reply).is_null()) << reply.value_or("(none)");
    EXPECT_TRUE(lmstudio_value(reply).is_null()) << reply.value_or("(none)");
  }
  // An answer without models is still a running server.
  EXPECT_EQ(ollama_value(std::string(kOk) + "{}"), Json::parse(R"({"models":[],"running":true})"));
  // A "data" of the wrong type counts as an empty list, not as an absent server.
  EXPECT_EQ(lmstudio_value(std::string(kOk) + R"({"data":{}})"),
            Json::parse(R"({"models":[],"running":true})"));
}

// A local program on either port answering JSON nested a million deep (its
// copy would overflow the stack): the server counts as absent, the log says
// so once however often the view asks, and the program goes on.
TEST_F(Devtools, ModelServersAnsweringDeepJsonAreAbsent) {
  test::DataFolder folder;
  core::open_log();
  sources_.listeners = [] { return std::vector<platform::ListeningSocket>{}; };
  // Every bracket is closed, so the text is well-formed JSON and can be refused only for its
  // depth.
  const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  const std::string ollama_reply = std::string(kOk) + R"({"models":)" + deep + "}";
  const std::string lmstudio_reply = std::string(kOk) + R"({"data":[{"state":)" + deep + "}]}";
  // Each server is given one reply, so each round starts new ones and points the probes at their
  // ports.
  for (int round = 0; round < 2; ++round) {
    LoopbackServer ollama({ollama_reply});
    LoopbackServer lmstudio({lmstudio_reply});
    sources_.ollama.port = ollama.port();
    sources_.lmstudio.port = lmstudio.port();
    auto answer = devtools(state_, sources_);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE((*answer)["ollama"].is_null());
    EXPECT_TRUE((*answer)["lmstudio"].is_null());
  }
  // The depth now sits in another field, and the value is read directly without a probe. With two
  // servers in two rounds this makes five refused answers, against one log line expected below.
  EXPECT_TRUE(lmstudio_value(std::string(kOk) + R"({"data":[{"id":)" + deep + "}]}").is_null());
  core::close_log();
  const std::string log = test::read_file(core::log_file_path());
  size_t lines = 0;
  // Counts each place where the phrase occurs, searching on from one character past the last hit.
  for (size_t at = log.find("nested deeper"); at != std::string::npos;
       at = log.find("nested deeper", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u) << log;
}

TEST_F(Devtools, AnOllamaProcessWithoutAnAnswerIsRunningWithNoModels) {
  sources_.listeners = [] { return std::vector<platform::ListeningSocket>{}; };
  auto answer = devtools(state_, sources_);
  ASSERT_TRUE(answer);
  EXPECT_TRUE((*answer)["ollama"].is_null());
  // The process name matches despite its capital letter and the ".exe". The temporary lock ends
  // with this statement, so it is not held when devtools() runs again.
  state_.monitor->lock()->proc_samples.push_back(sample(90, "Ollama.exe", "ollama serve", "/"));
  answer = devtools(state_, sources_);
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["ollama"], Json::parse(R"({"models":[],"running":true})"));
}

TEST(DevCommandLine, CutAtThreeHundredCodePointsNeverInsideOne) {
  // A thousand code points, of which the 300th is the two-byte \xC3\xA9 at bytes 300 and 301. A
  // cut at 300 bytes would leave half of it.
  const std::string long_cmd = std::string(299, 'a') + "\xC3\xA9" + std::string(700, 'a');
  const std::string cut = cut_command_line(long_cmd);
  EXPECT_EQ(cut, std::string(299, 'a') + "\xC3\xA9");
  EXPECT_EQ(utf8_length(cut), kPortCmdChars);
  EXPECT_TRUE(is_valid_utf8(cut));
  // Bytes that are no UTF-8 come out replaced, still 300 code points.
  const std::string broken = cut_command_line(std::string(299, 'b') + "\xFF\xFE" + "cc");
  // The \xFF turns into U+FFFD (bytes EF BF BD) and is the 300th code point. The \xFE and "cc" lie
  // beyond the cut.
  EXPECT_TRUE(is_valid_utf8(broken));
  EXPECT_EQ(utf8_length(broken), kPortCmdChars);
  EXPECT_TRUE(broken.ends_with("\xEF\xBF\xBD"));
  EXPECT_EQ(cut_command_line("short"), "short");

  // And so in a joined port.
  logic::MonitorState m;
  // The monitor has a sample for pid 5 but no groups, so the row joins and its "group" is null.
  m.proc_samples = {sample(5, "node", long_cmd, "/srv/app")};
  Json ports = Json::array({{{"address", "::"}, {"pid", 5}, {"port", 80}}});
  // Changes the rows in place, so the checks read the same array.
  join_ports(ports, m);
  EXPECT_EQ(ports[0]["cmd"], cut);
  EXPECT_TRUE(ports[0]["group"].is_null());
}

TEST(DevGraphics, FiveLargestAppsOfAtLeast100MiB) {
  logic::MonitorState m;
  // Seven apps using 200 to 206 MiB, added smallest first, so the expected order cannot come from
  // the order of the groups.
  for (uint32_t i = 0; i < 7; ++i) {
    const uint32_t pid = 100 + i;
    m.groups.push_back(group("app" + std::to_string(i), logic::AppKind::app, {pid}));
    m.graphics.procs[pid] = logic::ProcessGpu{"", (200 + i) * kMiB, pid, 0, {}};
  }
  // With 900 MiB this would lead the list if system groups counted as apps.
  m.groups.push_back(group("dwm", logic::AppKind::system, {300}));
  m.graphics.procs[300] = logic::ProcessGpu{"", 900 * kMiB, 300, 0, {}};
  m.groups.push_back(group("small", logic::AppKind::app, {301}));
  m.graphics.procs[301] = logic::ProcessGpu{"", 99 * kMiB, 301, 0, {}};
  const Json apps = dev_gpu_value({}, m)["apps"];
  ASSERT_EQ(apps.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    // Largest first: i = 0 is app6 with 206 MiB and i = 4 is app2 with 202 MiB.
    EXPECT_EQ(apps[i],
              Json({{"name", "app" + std::to_string(6 - i) + " app"}, {"vram", (206 - i) * kMiB}}));
  }
}

TEST(DevGraphics, CardsOnlyForAdaptersWithLiveUse) {
  logic::MonitorState m;
  // Live use is tied to a card by this id, which has to appear among the card's luids. The 37.5 is
  // exact in a float, so it compares equal after widening to double.
  m.graphics.adapters = {logic::AdapterUsage{"0x0_0xbeef", 3 * kMiB * 1024, 0, 37.5f, {}}};
  gpu::GpuAdapter card;
  card.name = "NVIDIA GeForce RTX 4060";
  card.luids = {"0x0_0xbeef"};
  card.vram = 8 * 1024 * kMiB;
  gpu::GpuAdapter chip;
  chip.name = "Intel UHD Graphics";
  chip.luids = {"0x0_0xcafe"};
  chip.integrated = true;
  // The chip is passed first but has no usage under its id, so only the card is listed. "used"
  // comes from the live figures, "vram" from the adapter.
  const Json cards = dev_gpu_value({chip, card}, m)["cards"];
  EXPECT_EQ(cards, Json::array({{{"busy", 37.5},
                                 {"integrated", false},
                                 {"name", "NVIDIA GeForce RTX 4060"},
                                 {"used", 3 * kMiB * 1024},
                                 {"vram", 8 * 1024 * kMiB}}}));
  // No live use at all: no cards.
  EXPECT_EQ(dev_gpu_value({chip, card}, logic::MonitorState{})["cards"], Json::array());
}

// PowerShell cannot run here, so the devtools script's own pattern for the
// WSL memory cap is tried on configuration texts, line by line as the script
// reads them (-match ignores case): the first line with a value gives it.
TEST(DevtoolsScript, WslMemoryCapIsTheFirstLineWithAValue) {
  const std::string_view body = winps::script("devtools").text;
  // Looks for the literal text memory\s*= in the script. If the script's pattern is reworded, this
  // search has to follow.
  const size_t line = body.find("memory\\s*=");
  ASSERT_NE(line, std::string_view::npos);
  // Goes back from the hit to the quote that opens the pattern, then forward to the one that
  // closes it. A quote inside the pattern would end it too early.
  const size_t open = body.rfind("-match '", line);
  const size_t close = body.find('\'', line);
  ASSERT_TRUE(open != std::string_view::npos && close != std::string_view::npos);
  // The opening text -match ' is 8 characters long, hence the two eights. The pattern has to mean
  // the same in ECMAScript as in PowerShell's .NET syntax for this test to hold.
  const std::regex pattern(std::string(body.substr(open + 8, close - open - 8)),
                           std::regex::ECMAScript | std::regex::icase);
  auto cap = [&](const std::string& config) -> std::optional<std::string> {
    std::istringstream lines(config);
    std::smatch found;
    for (std::string text; std::getline(lines, text);) {
      // The first capture group is the value, so the pattern has to keep the value there.
      if (std::regex_search(text, found, pattern)) return found[1].str();
    }
    return std::nullopt;
  };
  struct Case {
    const char* config;
    std::optional<std::string> cap;
  };
  // An empty "memory=" is passed over for a later line, or gives nothing when none follows.
  // "memoryReclaim=" must not match, since only blanks may stand between "memory" and the equals
  // sign. A comment after the value is not part of it.
  const Case cases[] = {
      {"[wsl2]\nmemory=4GB\n", "4GB"},
      {"[wsl2]\nmemory=\nprocessors=2\nmemory=8GB\n", "8GB"},
      {"[wsl2]\nmemory =   \nMemory = 6GB # half\n", "6GB"},
      {"[wsl2]\nmemory=\n", std::nullopt},
      {"[wsl2]\nswap=2GB\nmemoryReclaim=gradual\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(cap(c.config), c.cap) << c.config;
}

}  // namespace
}  // namespace trovik::commands
