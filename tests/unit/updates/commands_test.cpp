// The update commands against a real HTTPS server on loopback (Linux: the
// Windows build trusts only the system's certificate store, so under Wine
// only the cases without a server run).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "commands/calls.h"
#include "commands/updates.h"
#include "common/test_support.h"
#include "core/log.h"
#include "history/history_fixtures.h"
#include "monitor_loop.h"
#include "updates/keys.h"
#include "updates/minisign.h"
#include "updates/servers.h"

namespace trovik::updates {
namespace {

using test::key_file;
using test::keys_dir;
using test::put_response;

// offer() stores its response under this path and config() builds the endpoint from it, so the two
// have to agree.
constexpr const char* kDocPath = "/download/update.json";
// Header text carries its own CRLF, as the other non-empty header strings given to put_response
// here do.
constexpr const char* kJson = "Content-Type: application/json\r\n";

// A shell that records a restart.
class RestartApp : public test::FakeApp {
 public:
  // A promise takes one value: a second restart on the same promise throws std::future_error, so a
  // test that installs repeatedly has to assign a fresh one.
  void restart() override { restarted.set_value(); }
  std::promise<void> restarted;
};

// The search resumes one character after each hit, so overlapping hits count too: "aa" occurs
// twice in "aaa".
size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Runs the update commands by name through the command table, against a state, data folder and
// updater settings set up for each test. A test places a release document in the folder the server
// answers from, calls a command, then compares the answer, the stored offer and the log file. The
// updater settings are global to the process, so they are swapped in SetUp and put back in
// TearDown.
class UpdateCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    core::open_log();
    if (!test::running_under_wine()) {
      server_ = std::make_unique<test::TlsServer>(www_.path());
      // A fatal failure in SetUp keeps the test body from running, though TearDown still runs.
      ASSERT_NE(server_->port(), 0) << "openssl s_server did not start";
    }
    // Comes after the server start, because config() asks the server for its address.
    use(config());
  }
  void TearDown() override {
    set_updater_settings(saved_);
    core::close_log();
  }

  UpdaterSettings config() {
    UpdaterSettings c;
    // Without a server this address only fills the field: the cases that run then do not depend on
    // an answer from it.
    c.endpoint = server_ ? server_->url(kDocPath) : "https://127.0.0.1:9/download/update.json";
    c.pubkey = key_file("a.pub.b64");
    c.ca_file = (keys_dir() / "ca.pem").string();
    // Limits are set so that a stuck transfer ends as a failed check instead of hanging the test.
    // The document gets a limit on its total time, the package one on how long it may crawl.
    c.document.connect_ms = 5000;
    c.document.total_ms = 10'000;
    c.package.connect_ms = 5000;
    c.package.low_speed_secs = 10;
    return c;
  }
  void use(UpdaterSettings c) { set_updater_settings(std::move(c)); }

  // The release document offers `version` with these extra members.
  void offer(const std::string& version, const std::string& more = "") {
    // `more` is spliced in right after the version's closing quote, so it has to be empty or start
    // with a comma. offer("0.2.0") alone gives {"version":"0.2.0"}.
    put_response(www_.path(), kDocPath, 200, kJson,
                 R"({"version":")" + version + "\"" + more + "}");
  }
  // A newer release whose package is signed by `signature` (a key file name).
  void offer_package(const std::string& signature, const std::string& package_path = "/pkg") {
    // Needs server_, so only UpdateServer tests may call it. The signature text goes into the JSON
    // unescaped and must therefore hold no quote, backslash or line break.
    offer("9.9.9", R"(,"platforms":{"linux-x86_64":{"url":")" + server_->url(package_path) +
                       R"(","signature":")" + key_file(signature) + "\"}}");
    // The package is stored at /pkg whatever `package_path` says, so another path offers an
    // address for which the test has to supply its own response.
    put_response(www_.path(), "/pkg", 200, "Content-Type: application/octet-stream\r\n",
                 key_file("package"));
  }

  // The result is empty when the command gave no answer.
  std::optional<test::Answer> call(const std::string& name) {
    return test::call(commands::built_bodies(), state_, name, "{}", &app_);
  }
  Json status() { return Json::parse(call("update_status")->json); }
  std::string log() { return test::read_file(folder_.logs() / "trovik.log"); }

  // Members are destroyed in reverse order: the server stops before the folder it serves is
  // removed, and the data folder outlives the state and the app.
  test::DataFolder folder_;
  test::TempDir www_;
  std::unique_ptr<test::TlsServer> server_;
  AppState state_;
  RestartApp app_;
  // Read while the fixture is constructed, which is before SetUp installs the test's own settings.
  UpdaterSettings saved_ = updater_settings();
};

// The cases that need the test server.
class UpdateServer : public UpdateCommands {
 protected:
  // The base SetUp has to run first, since it decides whether server_ exists. Skipping here keeps
  // the test body from running, so the tests may use server_ unchecked.
  void SetUp() override {
    UpdateCommands::SetUp();
    if (!server_) GTEST_SKIP() << "WinHTTP trusts only the system's certificate store";
  }
};

// The exact text also pins the member order and that a missing offer is written as null.
TEST_F(UpdateCommands, StatusBeforeAnyCheck) {
  EXPECT_EQ(call("update_status")->json,
            R"({"available":null,"configured":true,"current":"0.2.1","lastCheck":0})");
}

TEST_F(UpdateServer, ACheckFindsANewerVersion) {
  // The address and the signature are dummies: a check reports the offer without fetching or
  // verifying the package.
  offer("9.9.9", R"(,"notes":"Faster.","pub_date":"2024-12-10T09:00:00Z",)"
                 R"("platforms":{"linux-x86_64":{"url":"https://x/p","signature":"s"}})");
  // Taken before the call, so the comparison below holds even when both fall in the same second.
  uint64_t before = core::unix_now();
  auto answer = call("check_update");
  ASSERT_TRUE(answer && answer->ok) << (answer ? answer->json : "none");
  Json s = Json::parse(answer->json);
  // The date is rewritten from the document's form: 2024-12-10T09:00:00Z becomes a spaced form
  // with an unpadded hour and a numeric offset.
  EXPECT_EQ(s["available"].dump(),
            R"({"date":"2024-12-10 9:00:00.0 +00:00:00","notes":"Faster.","version":"9.9.9"})");
  EXPECT_GE(s["lastCheck"].get<uint64_t>(), before);
  EXPECT_EQ(status(), s);
}

TEST_F(UpdateServer, NothingNewerIsOffered) {
  // The running version is 0.2.1. By semantic versioning a pre-release ranks below its release,
  // and build metadata does not count in the order, so none of these is newer.
  const std::pair<const char*, const char*> cases[] = {
      {"the same version", "0.2.1"},
      {"an older one", "0.2.0"},
      {"a pre-release of the same", "0.2.1-rc.1"},
      {"the same with build metadata", "0.2.1+win.7"},
  };
  for (const auto& [name, version] : cases) {
    // Each round starts with a stored offer, so the empty value afterwards proves that a
    // successful check clears an outdated one.
    SCOPED_TRACE(name);
    *state_.available_update->lock() = UpdateInfo{"9.0.0", "", ""};
    offer(version);
    auto answer = call("check_update");
    ASSERT_TRUE(answer && answer->ok) << answer->json;
    EXPECT_TRUE(Json::parse(answer->json)["available"].is_null());
    EXPECT_FALSE(state_.available_update->lock()->has_value());
    EXPECT_EQ(call("install_update")->message(), "You already have the latest version.");
  }
}

TEST_F(UpdateServer, ANewerVersionWithoutNotesOrDate) {
  // Here the package's address and signature stand at the top level instead of under a platform's
  // name. Missing notes and date come back as empty strings, not null.
  offer("0.2.2", R"(,"url":"https://x/p","signature":"s")");
  auto answer = call("check_update");
  ASSERT_TRUE(answer && answer->ok) << answer->json;
  EXPECT_EQ(Json::parse(answer->json)["available"].dump(),
            R"({"date":"","notes":"","version":"0.2.2"})");
}

TEST_F(UpdateCommands, WithoutAUsableKey) {
  struct Case {
    const char* name;
    const char* key;
    std::string error;
  };
  // A key of nothing but blanks counts as no key, while one that has text but does not decode gets
  // its own message. Both leave `configured` false.
  const Case cases[] = {
      {"no key", "", "Updates aren't set up in this build."},
      {"only blanks", " \n\t", "Updates aren't set up in this build."},
      {"a key that does not decode", "  bm9wZQ==  ", "the update key is not a minisign public key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdaterSettings cfg = config();
    cfg.pubkey = c.key;
    use(cfg);
    // Set back to zero so that the stamp checked below can only come from this round's check.
    state_.notes->lock()->last_update_check = 0;
    EXPECT_FALSE(status()["configured"].get<bool>());
    uint64_t before = core::unix_now();
    EXPECT_EQ(call("check_update")->message(), c.error);
    EXPECT_GE(state_.notes->lock()->last_update_check, before);  // stamped all the same
    // Zero again, so that a stamp made by install_update would show.
    state_.notes->lock()->last_update_check = 0;
    EXPECT_EQ(call("install_update")->message(), c.error);
    EXPECT_EQ(state_.notes->lock()->last_update_check, 0u);  // install does not stamp
  }
  // Key problems go to the caller only; none of the rounds may have left a line in the log.
  EXPECT_EQ(log().find("update check:"), std::string::npos);
}

TEST_F(UpdateServer, FailedChecksAreRefusedLoggedAndKeepTheOffer) {
  // 1,048,576 spaces follow a 19-byte document, so the body is over the limit by those 19 bytes.
  // Trailing spaces are valid JSON, which leaves size as the only ground for refusal.
  const std::string big(size_t{1} << 20, ' ');
  struct Case {
    const char* name;
    int status;
    std::string headers;
    std::string body;
    std::string reason;  // a part of the logged line
  };
  // Each reason differs from the others, because the log is searched as a whole and an earlier
  // round's line must not satisfy a later one. The nested document is 1,000,028 bytes, under the
  // size limit, so it reaches the depth check.
  const Case cases[] = {
      {"a document over 1 MiB", 200, kJson, "{\"version\":\"9.9.9\"}" + big,
       "the answer is larger than 1048576 bytes"},
      {"a document that is not JSON", 200, "", "<html>maintenance</html>",
       "the release document is not JSON"},
      // As deep as fits in the document's 1 MiB.
      {"a document nested half a million deep", 200, kJson,
       R"({"version":"9.9.9","notes":)" + std::string(500'000, '[') + std::string(500'000, ']') +
           "}",
       "the release document nests deeper than 64 levels"},
      {"an http package address", 200, kJson,
       R"({"version":"9.9.9","url":"http://127.0.0.1/p","signature":"s"})",
       "the package's address is not https: http://127.0.0.1/p"},
      {"a redirect to http", 302, "Location: http://127.0.0.1:1/download/update.json\r\n", "",
       "update check: Protocol \"http\" not supported"},
      {"an error status", 503, "", "", "the server answered with status 503 Service Unavailable"},
      {"no package for this platform", 200, kJson,
       R"({"version":"9.9.9","platforms":{"windows-x86_64":{"url":"https://x","signature":"s"}}})",
       "the release has no package for linux-x86_64"},
  };
  const UpdateInfo earlier{"1.0.0", "earlier", ""};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    *state_.available_update->lock() = earlier;
    put_response(www_.path(), kDocPath, c.status, c.headers, c.body);
    // The log grows across the rounds, so the count before the call is what shows that this
    // failure added exactly one line.
    size_t lines = count_of(log(), "ERROR update check: ");
    EXPECT_EQ(call("check_update")->message(),
              "Couldn't reach the update server. Check your internet connection and try again.");
    EXPECT_EQ(count_of(log(), "ERROR update check: "), lines + 1);
    EXPECT_NE(log().find(c.reason), std::string::npos) << log();
    // value() throws if the failed check had dropped the offer, and the notes show it is still the
    // same one.
    EXPECT_EQ(state_.available_update->lock()->value().notes, "earlier");
  }
}

TEST_F(UpdateServer, AServerThatNeverAnswers) {
  test::SilentServer silent;
  UpdaterSettings cfg = config();
  cfg.endpoint = "https://127.0.0.1:" + std::to_string(silent.port()) + kDocPath;
  // Shorter than the 5000 ms allowed for connecting, so the total limit is the one that ends the
  // attempt.
  cfg.document.total_ms = 1500;
  use(cfg);
  EXPECT_EQ(call("check_update")->message(),
            "Couldn't reach the update server. Check your internet connection and try again.");
  EXPECT_NE(log().find("ERROR update check: Connection timed out after"), std::string::npos)
      << log();
}

// The daily check against that server runs beside the loop: passes go on
// while it waits, and its failure leaves the stored offer alone.
TEST_F(UpdateServer, TheLoopSamplesWhileTheDailyCheckWaits) {
  test::SilentServer silent;
  UpdaterSettings cfg = config();
  cfg.endpoint = "https://127.0.0.1:" + std::to_string(silent.port()) + kDocPath;
  // The check itself may last 2000 ms while the loop waits only 50 ms for it (update_timeout
  // below), so the two give up at clearly different times and log separate lines.
  cfg.document.total_ms = 2000;
  LoopHooks hooks;
  hooks.now = [] { return core::unix_now(); };
  hooks.notify = [](const std::string&, const std::string&) {};
  hooks.save = [] {};
  hooks.start_health_refresh = [](const SharedPtr<CachedValue>&) {};
  platform::RecordingPriorityControl priority;
  hooks.priority = &priority;
  // The settings are captured by value, so a check still running in the background does not refer
  // to this function's local.
  hooks.update = {.configured = [cfg] { return updates_configured(cfg); },
                  .check = [cfg] { return commands::check_for_update_info(cfg); }};
  hooks.update_timeout = std::chrono::milliseconds(50);
  // With the summary off and the health value marked as just fetched, those jobs have no cause to
  // act in the periodic pass.
  state_.settings->lock()->weekly_summary = false;
  state_.health_cache->lock()->fetched_at = core::unix_now();
  *state_.available_update->lock() = UpdateInfo{"1.0.0", "", ""};
  // The background check holds a share of the notes while it runs; this count is the baseline for
  // noticing when it lets go.
  const long owners = state_.notes.use_count();

  LoopState loop;
  loop.passes = 19;  // the next pass runs the periodic jobs
  run_pass(state_, loop, test::sample(10, 10), hooks);
  // The time is stamped by the end of the pass that starts the check, long before the check has
  // failed.
  ASSERT_NE(state_.notes->lock()->last_update_check, 0u);
  uint64_t passes_while_waiting = 0;
  auto deadline = std::chrono::steady_clock::now() + test::kDeadline;
  // The loop notes that it stopped waiting; the check's own line comes later.
  while (log().find("ERROR update check: Connection timed out") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    run_pass(state_, loop, test::sample(10, 10), hooks);
    ++passes_while_waiting;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(log().find("ERROR update check: no answer within"), std::string::npos);
  // At 20 ms a pass, two seconds leave room for nearly 100 passes, so 10 is a wide margin for a
  // slow machine. A loop blocked by the check would manage far fewer.
  EXPECT_GT(passes_while_waiting, 10u);
  EXPECT_NE(log().find("ERROR update check: Connection timed out"), std::string::npos) << log();
  // The check may still touch the state after its log line, so the offer is read only once its
  // share is released.
  while (state_.notes.use_count() > owners)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(state_.available_update->lock()->value().version, "1.0.0");
}

TEST_F(UpdateServer, InstallRefusesAPackageSignedByAnotherKey) {
  // Correctly signed, but by key b, while config() trusts key a. No check comes first:
  // install_update reads the release document itself.
  offer_package("package.b.minisig.b64");
  // A boost in progress, so that undoing it before the install can be observed.
  state_.boost->lock()->boosted.push_back({999'999'999u, "Busy"});
  state_.boost->lock()->game = "A game";
  auto answer = call("install_update");
  ASSERT_TRUE(answer && !answer->ok);
  // The key ids are derived from the key files, so the expected message follows them if the test
  // keys are replaced.
  auto key_a = decode_public_key(key_file("a.pub.b64"));
  auto key_b = decode_public_key(key_file("b.pub.b64"));
  std::string reason = "the package is signed with another key (" + key_id_text(key_b->key_id) +
                       ", not " + key_id_text(key_a->key_id) + ")";
  EXPECT_EQ(answer->message(), "The update didn't install: " + reason);
  std::string text = log();
  // Matching from the level to the line break pins the whole message, and the positions give the
  // order of the two lines.
  size_t installing = text.find(" INFO installing update 9.9.9\n");
  size_t failed = text.find(" ERROR update install: " + reason + "\n");
  ASSERT_NE(installing, std::string::npos) << text;
  ASSERT_NE(failed, std::string::npos) << text;
  EXPECT_LT(installing, failed);
  EXPECT_TRUE(state_.boost->lock()->boosted.empty());  // game boost undone before
  EXPECT_FALSE(state_.boost->lock()->game.has_value());
  EXPECT_TRUE(std::filesystem::exists(folder_.data() / "data.json"));  // and the state saved
  EXPECT_FALSE(std::filesystem::exists(folder_.data() / "updates" / "trovik-update-9.9.9"));
  // A zero wait only polls: timeout means that restart() was not called.
  EXPECT_EQ(app_.restarted.get_future().wait_for(std::chrono::seconds(0)),
            std::future_status::timeout);
}

TEST_F(UpdateServer, InstallRefusesAFailedDownload) {
  // The signature is one that the test key accepts, so the missing file is the only reason to
  // fail.
  offer_package("package.ed.minisig.b64", "/missing");
  put_response(www_.path(), "/missing", 404, "", "");
  EXPECT_EQ(call("install_update")->message(),
            "The update didn't install: Download request failed with status: 404 Not Found");
}

TEST_F(UpdateServer, InstallRunsAVerifiedPackageAndRestarts) {
  test::TempDir out;
  // The package writes to the file named by this variable, which it inherits from the test's
  // environment.
  test::ScopedEnv marker("TROVIK_TEST_MARKER", (out.path() / "marker").string());
  // Both signature forms have to be accepted for the same package.
  for (const char* signature : {"package.legacy.minisig.b64", "package.ed.minisig.b64"}) {
    SCOPED_TRACE(signature);
    // Without this the second round could pass on the marker left by the first.
    std::filesystem::remove(out.path() / "marker");
    app_.restarted = std::promise<void>();
    offer_package(signature);
    // Started without waiting for an answer, since a successful install gives none; the restart is
    // the signal to wait for.
    auto pending =
        test::start_call(commands::built_bodies(), state_, "install_update", "{}", &app_);
    ASSERT_EQ(app_.restarted.get_future().wait_for(test::kDeadline), std::future_status::ready);
    EXPECT_EQ(*pending.answers, 0);  // no answer: the program restarts
    auto deadline = std::chrono::steady_clock::now() + test::kDeadline;
    // The package makes the marker, then writes it: wait for the whole line.
    while (test::read_file(out.path() / "marker") != "ran \n" &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Compared once more after the loop, so that running out of time fails and shows what the file
    // held.
    EXPECT_EQ(test::read_file(out.path() / "marker"), "ran \n");
    // The name comes from the version, so the second round installs to the same path as the first.
    auto kept = folder_.data() / "updates" / "trovik-update-9.9.9";
    EXPECT_EQ(test::read_file(kept), key_file("package"));
    using std::filesystem::perms;
    // Owner-only access, with the execute bit needed to run the package; the folder around it is
    // closed to others in the same way.
    EXPECT_EQ(std::filesystem::status(kept).permissions() & perms::all, perms::owner_all);
    EXPECT_EQ(std::filesystem::status(kept.parent_path()).permissions() & perms::all,
              perms::owner_all);
  }
}

}  // namespace
}  // namespace trovik::updates
