// The local model server probe against a stand-in server on loopback.
#include "gpu/model_server.h"

#include <gtest/gtest.h>

#include "loopback_server.h"

namespace trovik::gpu {
namespace {

using test::LoopbackServer;

// Runs the model server probe against scripted loopback servers and compares the models it
// returns, and in places the request it sent, with fixed text. A server takes one connection, so
// each probe needs a fresh one, and it stores the request before it replies or starts to hold.
// These headers give no length: the reply ends when the server closes the connection.
constexpr const char* kOk = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n";

ModelServerProbe probe_of(const LoopbackServer& server) {
  ModelServerProbe probe;
  probe.port = server.port();
  return probe;
}

// Flattens the list into one string, so a single comparison covers order, count and defaulted
// fields.
std::string names(const std::vector<LocalModel>& models) {
  std::string out;
  for (const LocalModel& m : models) {
    out += m.name + "=" + std::to_string(m.size) + "/" + std::to_string(m.size_vram) + ";";
  }
  return out;
}

TEST(ModelServer, SendsTheRequestAndReadsTheModels) {
  LoopbackServer server(
      {std::string(kOk) +
       R"({"models":[{"name":"llama3.1:8b","size":5000000000,"size_vram":4500000000},)"
       R"(7,{"name":5,"size":-1,"size_vram":1.5},{"name":"qwen","size":"big"}]})"});
  auto models = probe_model_server(probe_of(server));
  EXPECT_EQ(server.request(), "GET /api/ps HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
  // 22 bytes of request line, 17 of Host and the closing 2 make 41.
  EXPECT_EQ(server.request().size(), 41u);
  // Entries of the wrong shape are kept, not dropped: the bare 7 and the numeric name both give an
  // empty name, and -1, 1.5 and "big" all read as 0.
  EXPECT_EQ(names(models), "llama3.1:8b=5000000000/4500000000;=0/0;=0/0;qwen=0/0;");
}

TEST(ModelServer, RepliesThatHoldNoModels) {
  const std::string cases[] = {
      "HTTP/1.1 404 Not Found\r\n\r\n{\"error\":\"not found\"}",
      std::string(kOk) + "{\"models\":{}}",
      std::string(kOk) + "[1,2]",
      std::string(kOk) + "not json",
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n{\"models\":[{\"name\":\"x\"}]}",
      std::string(kOk) + "{\"models\":[{\"name\":\"caf\xC3\"}]}",
      "",
  };
  for (const std::string& reply : cases) {
    LoopbackServer server({reply});
    EXPECT_TRUE(probe_model_server(probe_of(server)).empty()) << reply;
  }
  // The status line is not looked at.
  LoopbackServer teapot({"HTTP/1.1 418 I'm a teapot\r\n\r\n{\"models\":[{\"name\":\"tea\"}]}"});
  EXPECT_EQ(names(probe_model_server(probe_of(teapot))), "tea=0/0;");
}

TEST(ModelServer, NoServerListening) {
  uint16_t port = 0;
  {
    // The port must be copied out before this block ends, when the destructor closes the listener.
    LoopbackServer gone({""});
    port = gone.port();
    gone.release();
  }
  ModelServerProbe probe;
  probe.port = port;
  EXPECT_TRUE(probe_model_server(probe).empty());
}

TEST(ModelServer, AServerThatNeverAnswersCostsOnlyTheReadTimeOut) {
  LoopbackServer silent({"", 1, true});
  ModelServerProbe probe = probe_of(silent);
  probe.read_timeout_ms = 200;
  EXPECT_TRUE(probe_model_server(probe).empty());
  EXPECT_EQ(silent.request().size(), 41u);
}

TEST(ModelServer, ATricklingServerIsCutOffByTheWholeDeadline) {
  // One byte every 50 ms never lets the read time-out of 2 s pass.
  LoopbackServer trickle({std::string(kOk) + "{\"models\":[]}", 1, true, 50});
  // The 64-byte reply would need 3.2 s at this pace, so 400 ms ends it after about 8 bytes.
  ModelServerProbe probe = probe_of(trickle);
  probe.total_timeout_ms = 400;
  EXPECT_TRUE(probe_model_server(probe).empty());
}

TEST(ModelServer, AReplyOverTheCapIsNotRead) {
  // A valid reply padded with blanks past 4 MiB.
  const std::string body = "{\"models\":[{\"name\":\"big\"}]}";
  const std::string padding(1 << 20, ' ');
  LoopbackServer huge({std::string(kOk) + padding, 5, false});
  EXPECT_TRUE(probe_model_server(probe_of(huge)).empty());
  // The same reply under the cap is read.
  LoopbackServer fits({std::string(kOk) + padding + body, 1, false});
  // Blanks before a JSON value are legal whitespace, so 1 MiB of them changes nothing.
  EXPECT_EQ(names(probe_model_server(probe_of(fits))), "big=0/0;");
}

}  // namespace
}  // namespace trovik::gpu
