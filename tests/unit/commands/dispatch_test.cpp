/*
 * Exercises command dispatch from raw JSON payload to answer: which names are accepted, how
 * arguments decode or fail, where bodies run, and what follows when a body throws or its caller is
 * gone. Many tests put small bodies under names from the real command table, often ones that echo
 * their decoded arguments. Calls mostly go through start_call, which returns a Pending at once,
 * and a later wait collects the answer; the concurrency tests start their calls before waiting on
 * one. The panic tests also read the log written in their own data folder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

#include "calls.h"
#include "commands/dispatch.h"
#include "commands/table.h"
#include "common/test_support.h"
#include "core/log.h"

namespace trovik::commands {
namespace {

namespace fs = std::filesystem;

using test::Answer;
using test::call;
using test::FakeApp;
using test::kBytePayload;
using test::start_call;

// Turns a decoded argument back into JSON so that it can be compared as text. The optional text
// needs its own branch: an absent one becomes null, which is how uninstall_app without a name
// shows "name":null.
Json arg_json(const ArgValue& value) {
  return std::visit(
      [](const auto& v) -> Json {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::optional<std::string>>) {
          return v ? Json(*v) : Json(nullptr);
        } else {
          return Json(v);
        }
      },
      value);
}

// A body for every command of the table that answers its decoded arguments.
std::vector<CommandBody> echo_bodies() {
  std::vector<CommandBody> bodies;
  for (const CommandDef& def : command_table()) {
    bodies.push_back({def.name, [](const CommandInput& in) -> Result<Json> {
                        // Starts as an object rather than null, so a command without arguments
                        // answers {}. Its keys come out sorted, which is why the expected texts
                        // list them alphabetically and not in table order: set_startup gives
                        // enable, name, root, sub.
                        Json args = Json::object();
                        for (const auto& [key, value] : in.args.values)
                          args[std::string(key)] = arg_json(value);
                        return args;
                      }});
  }
  return bodies;
}

// One body under one name.
std::vector<CommandBody> only(std::string_view name, CommandBodyFn body) {
  return {{name, std::move(body)}};
}

// The names of the table's commands.
std::set<std::string_view> table_names() {
  // A set, so that two table rows with the same name would make it smaller than the table.
  std::set<std::string_view> names;
  for (const CommandDef& def : command_table()) names.insert(def.name);
  return names;
}

TEST(CommandTable, HoldsEachCommandOnce) {
  // Comparing addresses catches duplicates too: with two rows of one name the lookup could return
  // only one of them, and the other would fail here.
  for (const CommandDef& def : command_table()) EXPECT_EQ(find_command(def.name), &def);
  // Without this an empty table would pass, since the loop would check nothing and both sizes
  // would be 0.
  EXPECT_FALSE(command_table().empty());
  EXPECT_EQ(table_names().size(), command_table().size());
}

TEST(Dispatch, MatchesWholeCaseSensitiveNamesOnly) {
  AppState state;
  auto bodies = echo_bodies();
  // Near misses of a real name: other case, blanks at either end, one letter less or more. The
  // explicit length 13 keeps the NUL after the 12 characters of support_info in the string, a
  // difference that a comparison as C text would miss.
  const std::string refused[] = {
      "Support_info",
      "SUPPORT_INFO",
      "support_info ",
      " support_info",
      "support_inf",
      "support_infos",
      "get_setting",
      "",
      std::string("support_info\0", 13),
      "quit_app()",
  };
  for (const std::string& name : refused) {
    EXPECT_FALSE(start_call(bodies, state, name, "{}").dispatched) << name;
  }
  // quit_app tells its handle to exit, so the calls need one that only records it.
  FakeApp app;
  for (const CommandDef& def : command_table()) {
    // Commands with required arguments answer with a failure here, which still counts: the result
    // is empty only when the name is refused or no answer comes in time.
    EXPECT_TRUE(call(bodies, state, std::string(def.name), "{}", &app)) << def.name;
  }
}

TEST(Dispatch, CommandsWithoutBodiesAreRefusedLikeUnknownNames) {
  AppState state;
  FakeApp app;
  // Every command of the table has its body, and every body its command.
  std::set<std::string_view> bodies;
  // Comparing the two sets reports a name missing on either side. A mismatch does not end the
  // test, so the loop below can still check that commands without a body are refused.
  for (const CommandBody& body : built_bodies()) bodies.insert(body.name);
  EXPECT_EQ(bodies, table_names());
  // Only the others are dispatched here: the built ones act on the PC.
  for (const CommandDef& def : command_table()) {
    if (bodies.contains(def.name)) continue;
    CommandCall c{std::string(def.name), Json::object(), false, &app, [](bool, std::string) {}};
    EXPECT_FALSE(dispatch_command(state, std::move(c))) << def.name;
  }
  EXPECT_EQ(not_found_text("overview"), "Command overview not found");
}

struct DecodeCase {
  const char* command;
  const char* payload;
  bool ok;
  const char* expected;  // the echoed arguments, or the failure message
};

// The kind of number decides the wording: 4294967296 is an integer out of range for u32 and so an
// invalid value, while 1e3 and -0 read as floating point and are an invalid type.
// 18446744073709551616 is one more than u64 holds, so it is already floating point after parsing
// and is reported as such.
const DecodeCase kDecodeCases[] = {
    // u32
    {"end_process", R"({"pid":1234})", true, R"({"pid":1234})"},
    {"end_process", R"({"pid":0})", true, R"({"pid":0})"},
    {"end_process", R"({"pid":4294967295})", true, R"({"pid":4294967295})"},
    {"end_process", R"({"pid":"1234"})", false,
     R"~(invalid args `pid` for command `end_process`: invalid type: string "1234", expected u32)~"},
    {"end_process", R"({"pid":1234.0})", false,
     "invalid args `pid` for command `end_process`: invalid type: floating point `1234.0`, "
     "expected u32"},
    {"end_process", R"({"pid":3.0})", false,
     "invalid args `pid` for command `end_process`: invalid type: floating point `3.0`, expected "
     "u32"},
    {"end_process", R"({"pid":1e3})", false,
     "invalid args `pid` for command `end_process`: invalid type: floating point `1000.0`, "
     "expected u32"},
    {"end_process", R"({"pid":-1})", false,
     "invalid args `pid` for command `end_process`: invalid value: integer `-1`, expected u32"},
    {"end_process", R"({"pid":-0})", false,
     "invalid args `pid` for command `end_process`: invalid type: floating point `-0.0`, expected "
     "u32"},
    {"end_process", R"({"pid":4294967296})", false,
     "invalid args `pid` for command `end_process`: invalid value: integer `4294967296`, expected "
     "u32"},
    {"end_process", R"({"pid":null})", false,
     "invalid args `pid` for command `end_process`: invalid type: null, expected u32"},
    {"end_process", R"({"pid":true})", false,
     "invalid args `pid` for command `end_process`: invalid type: boolean `true`, expected u32"},
    {"end_process", R"({"pid":[1]})", false,
     "invalid args `pid` for command `end_process`: invalid type: sequence, expected u32"},
    {"end_process", R"({})", false,
     "invalid args `pid` for command `end_process`: command end_process missing required key pid"},
    {"end_process", R"({"PID":1})", false,
     "invalid args `pid` for command `end_process`: command end_process missing required key pid"},
    {"end_process", "null", false,
     "invalid args `pid` for command `end_process`: command end_process missing required key pid"},
    {"end_process", "[1234]", false,
     "invalid args `pid` for command `end_process`: command end_process missing required key pid"},
    {"end_process", R"({"pid":7,"extra":"ignored"})", true, R"({"pid":7})"},
    // u64
    {"undo_change", R"({"id":18446744073709551615})", true, R"({"id":18446744073709551615})"},
    {"undo_change", R"({"id":18446744073709551616})", false,
     "invalid args `id` for command `undo_change`: invalid type: floating point "
     "`18446744073709551616.0`, expected u64"},
    {"undo_change", R"({"id":-5})", false,
     "invalid args `id` for command `undo_change`: invalid value: integer `-5`, expected u64"},
    {"undo_change", R"({"id":"12"})", false,
     R"~(invalid args `id` for command `undo_change`: invalid type: string "12", expected u64)~"},
    // yes/no
    {"graphics", R"({"full":false})", true, R"({"full":false})"},
    {"graphics", R"({"full":true})", true, R"({"full":true})"},
    {"graphics", R"({"full":1})", false,
     "invalid args `full` for command `graphics`: invalid type: integer `1`, expected a boolean"},
    {"graphics", R"({"full":0})", false,
     "invalid args `full` for command `graphics`: invalid type: integer `0`, expected a boolean"},
    {"graphics", R"({"full":"true"})", false,
     R"~(invalid args `full` for command `graphics`: invalid type: string "true", expected a boolean)~"},
    // text
    {"scan_folder", R"({"path":"C:\\Users"})", true, R"({"path":"C:\\Users"})"},
    {"scan_folder", R"({"path":12})", false,
     "invalid args `path` for command `scan_folder`: invalid type: integer `12`, expected a "
     "string"},
    {"scan_folder", R"({"path":null})", false,
     "invalid args `path` for command `scan_folder`: invalid type: null, expected a string"},
    {"scan_folder", R"({"path":["C:"]})", false,
     "invalid args `path` for command `scan_folder`: invalid type: sequence, expected a string"},
    {"open_tool", R"({"which":{"a":1}})", false,
     "invalid args `which` for command `open_tool`: invalid type: map, expected a string"},
    // optional text
    {"uninstall_app", R"({"id":"HKEY_CURRENT_USER\\x"})", true,
     R"({"id":"HKEY_CURRENT_USER\\x","name":null})"},
    {"uninstall_app", R"({"id":"k","name":null})", true, R"({"id":"k","name":null})"},
    {"uninstall_app", R"({"id":"k","name":"Paint"})", true, R"({"id":"k","name":"Paint"})"},
    {"uninstall_app", R"({"id":"k","name":5})", false,
     "invalid args `name` for command `uninstall_app`: invalid type: integer `5`, expected a "
     "string"},
    {"uninstall_app", R"({"name":"Paint"})", false,
     "invalid args `id` for command `uninstall_app`: command uninstall_app missing required key "
     "id"},
    // any JSON
    {"set_setting", R"({"name":"alerts","value":null})", true, R"({"name":"alerts","value":null})"},
    {"set_setting", R"({"name":"theme","value":{"b":[1,2.5],"a":"x"}})", true,
     R"({"name":"theme","value":{"a":"x","b":[1,2.5]}})"},
    {"set_setting", R"({"name":"alerts"})", false,
     "invalid args `value` for command `set_setting`: command set_setting missing required key "
     "value"},
    // the first failing argument only, in table order
    {"set_startup", R"({"root":"HKCU:"})", false,
     "invalid args `sub` for command `set_startup`: command set_startup missing required key sub"},
    {"set_startup", R"({"enable":1,"name":2,"sub":3,"root":4})", false,
     "invalid args `root` for command `set_startup`: invalid type: integer `4`, expected a string"},
    {"set_startup_admin", R"({"root":"HKLM:","sub":"Run","name":"x","enable":"yes"})", false,
     R"~(invalid args `enable` for command `set_startup_admin`: invalid type: string "yes", expected a boolean)~"},
    {"set_startup", R"({"root":"HKCU:","sub":"Run","name":"OneDrive","enable":true})", true,
     R"({"enable":true,"name":"OneDrive","root":"HKCU:","sub":"Run"})"},
    {"set_gpu_pref", R"({"exe":"game.exe","pref":2})", true, R"({"exe":"game.exe","pref":2})"},
    {"set_gpu_pref", R"({"exe":"game.exe","pref":2.0})", false,
     "invalid args `pref` for command `set_gpu_pref`: invalid type: floating point `2.0`, expected "
     "u32"},
    {"open_path", R"({"path":"/tmp"})", false,
     "invalid args `select` for command `open_path`: command open_path missing required key "
     "select"},
    // list of u32
    {"end_pids_admin", R"({"pids":[]})", true, R"({"pids":[]})"},
    {"end_pids_admin", R"({"pids":[12,13]})", true, R"({"pids":[12,13]})"},
    {"end_pids_admin", R"({"pids":[12,"13"]})", false,
     R"~(invalid args `pids` for command `end_pids_admin`: invalid type: string "13", expected u32)~"},
    {"end_pids_admin", R"({"pids":[12,-13]})", false,
     "invalid args `pids` for command `end_pids_admin`: invalid value: integer `-13`, expected "
     "u32"},
    {"end_pids_admin", R"({"pids":12})", false,
     "invalid args `pids` for command `end_pids_admin`: invalid type: integer `12`, expected a "
     "sequence"},
    // list of text
    {"cleanup_run", R"({"ids":["temp","browser"]})", true, R"({"ids":["temp","browser"]})"},
    {"cleanup_run", R"({"ids":["temp",1]})", false,
     "invalid args `ids` for command `cleanup_run`: invalid type: integer `1`, expected a string"},
    {"cleanup_run", R"({"ids":"temp"})", false,
     R"~(invalid args `ids` for command `cleanup_run`: invalid type: string "temp", expected a sequence)~"},
    // the string in a reason is quoted with escapes
    {"end_group", R"({"key":["x"]})", false,
     "invalid args `key` for command `end_group`: invalid type: sequence, expected a string"},
    {"end_process", R"({"pid":"a\"b\\c\n"})", false,
     R"~(invalid args `pid` for command `end_process`: invalid type: string "a\"b\\c\n", expected u32)~"},
    // byte payloads
    {"end_process", "", false,
     "invalid args `pid` for command `end_process`: command end_process expected a value for key "
     "pid but the IPC call used a bytes payload"},
    {"uninstall_app", "", false,
     "invalid args `id` for command `uninstall_app`: command uninstall_app expected a value for "
     "key id but the IPC call used a bytes payload"},
};

TEST(Dispatch, DecodesEveryArgumentTypeFromRawJson) {
  AppState state;
  auto bodies = echo_bodies();
  for (const DecodeCase& c : kDecodeCases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.payload);
    auto answer = call(bodies, state, c.command, c.payload);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->ok, c.ok);
    // A success is compared as the JSON text itself; a failure arrives as a JSON string and is
    // unquoted first.
    EXPECT_EQ(answer->ok ? answer->json : answer->message(), c.expected);
  }
}

TEST(Dispatch, CommandsWithoutArgumentsIgnoreThePayload) {
  AppState state;
  auto bodies = echo_bodies();
  FakeApp app;
  const std::string_view payloads[] = {
      "{}", R"({"pid":"x","extra":[1]})", "null", "5", R"("s")", "[]", kBytePayload};
  for (const CommandDef& def : command_table()) {
    if (!def.args.empty()) continue;
    for (std::string_view payload : payloads) {
      auto answer = call(bodies, state, std::string(def.name), payload, &app);
      ASSERT_TRUE(answer) << def.name;
      EXPECT_TRUE(answer->ok) << def.name << " " << payload;
      EXPECT_EQ(answer->json, "{}") << def.name << " " << payload;
    }
  }
}

// A value of `depth` nested arrays, the innermost holding 1.
std::string nested(size_t depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); }

// The message adds one level around the arguments, which add one around the
// value.
TEST(Dispatch, DeepMessagesAreRefusedBeforeTheirValueIsBuilt) {
  AppState state;
  auto bodies = echo_bodies();
  const std::string too_deep =
      "invalid args `value` for command `set_setting`: the value nests deeper than 64 levels";
  struct Case {
    size_t depth;
    bool ok;
  };
  // Two levels are spent before the value starts, one on the message and one on the arguments.
  // With the limit of 64 named in the text, 62 arrays reach exactly 64 and pass, while 63 make 65
  // and fail. The last row is far beyond the limit, where code that recurses once per level could
  // exhaust the stack.
  const Case cases[] = {{kMaxCallDepth - 2, true}, {kMaxCallDepth - 1, false}, {100'000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    auto answer =
        call(bodies, state, "set_setting", R"({"name":"alerts","value":)" + nested(c.depth) + "}");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(answer->json, R"({"name":"alerts","value":)" + nested(c.depth) + "}");
    } else {
      EXPECT_EQ(answer->message(), too_deep);
    }
  }
  // Deep anywhere in the message, also under a key the command ignores: the
  // key whose value is too deep is named (a long one is no name to show).
  struct Named {
    std::string args;
    const char* key;
  };
  // The key named is the outermost one inside the arguments, so deep nesting under c within pid
  // still reports pid. The 65-letter key and the bare array give no name to show, and the message
  // falls back to pid, the command's own argument.
  const Named named[] = {
      {R"({"pid":1,"x":)" + nested(100'000) + "}", "x"},
      {R"({"x":1,"pid":)" + nested(100'000) + "}", "pid"},
      {R"({"pid":{"a":[1,{"b":2}],"c":)" + nested(100) + "}}", "pid"},
      {R"({"x":[1],"pid":1,"y":{"z":)" + nested(100) + "}}", "y"},
      {"{\"" + std::string(65, 'k') + "\":" + nested(100) + "}", "pid"},
      {nested(100), "pid"},
  };
  for (const Named& n : named) {
    auto answer = call(bodies, state, "end_process", n.args);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->message(), "invalid args `" + std::string(n.key) +
                                     "` for command `end_process`: the value nests deeper than "
                                     "64 levels")
        << n.args.substr(0, 40);
  }
  std::optional<Answer> answer;
  // A command without arguments never looks at them.
  answer = call(bodies, state, "support_info", nested(100'000));
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok);
}

TEST(Json, BoundedParseLeavesDeepValuesUnbuilt) {
  // Starts as true so that the first check proves that a parse clears it.
  bool too_deep = true;
  EXPECT_EQ(parse_json_bounded(nested(3), 3, too_deep), Json::parse(nested(3)));
  EXPECT_FALSE(too_deep);
  // nested(4) is [[[[1]]]]. The fourth array passes the limit of 3 and is left out, so the third
  // stays empty and the rest of the value survives.
  EXPECT_EQ(parse_json_bounded(nested(4), 3, too_deep), Json::parse("[[[]]]"));
  EXPECT_TRUE(too_deep);
  // A million opening brackets that are never closed are both too deep and malformed; the result
  // is a discarded value, not an exception.
  EXPECT_TRUE(parse_json_bounded(std::string(1'000'000, '['), 3, too_deep).is_discarded());
  // Brackets inside a string are text and add no level. The flag is clear afterwards although
  // earlier input was too deep.
  EXPECT_TRUE(parse_json_bounded(R"({"a":"[[[[[["})", 3, too_deep).is_object());
  EXPECT_FALSE(too_deep);
}

TEST(Dispatch, BodiesGetStateAndHandleAsTheTableSays) {
  AppState state;
  *state.settings->lock() = store::Settings{.interval_secs = 7};
  std::vector<CommandBody> bodies;
  // These names differ in what the table grants them: state alone, state with the handle, or
  // neither.
  for (std::string_view name :
       {"support_info", "scan_folder", "set_setting", "check_update", "open_url"}) {
    bodies.push_back(
        {name, [](const CommandInput& in) -> Result<Json> {
           Json out = {{"handle", in.app != nullptr}, {"state", in.shared.has_value()}};
           // Read only when the state was handed over. The 7 set above shows that the body sees
           // this test's state and not a fresh one.
           if (in.shared) out["interval"] = in.state().settings->snapshot().interval_secs;
           return out;
         }});
  }
  FakeApp app;
  struct Case {
    const char* name;
    const char* payload;
    const char* expected;
  } cases[] = {
      {"support_info", "{}", R"({"handle":false,"interval":7,"state":true})"},
      {"scan_folder", R"({"path":"/"})", R"({"handle":false,"state":false})"},
      {"set_setting", R"({"name":"a","value":1})", R"({"handle":true,"interval":7,"state":true})"},
      {"check_update", "{}", R"({"handle":true,"interval":7,"state":true})"},
      {"open_url", R"({"url":"https://x"})", R"({"handle":false,"state":false})"},
  };
  for (const Case& c : cases) {
    // The handle is passed with each call, so a false in the answer means that dispatch withheld
    // it from the body.
    auto answer = call(bodies, state, c.name, c.payload, &app);
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->json, c.expected) << c.name;
  }
}

TEST(Dispatch, BodiesNeverRunOnTheCallersThread) {
  AppState state;
  auto here = std::this_thread::get_id();
  auto body = [here](const CommandInput&) -> Result<Json> {
    return Json(std::this_thread::get_id() != here);
  };
  for (const char* name : {"support_info", "update_status"}) {  // pool and runtime bodies
    auto answer = call(only(name, body), state, name);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->json, "true") << name;
  }
}

TEST(Dispatch, BodyMessagesAndValuesAnswerUnchanged) {
  AppState state;
  auto fails = only("open_url", [](const CommandInput&) -> Result<Json> {
    return err("Only https links can be opened.");
  });
  auto answer = call(fails, state, "open_url", R"({"url":"ftp://x"})");
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  // The message is answered as a JSON string, hence the quotes, with no command name or prefix
  // added.
  EXPECT_EQ(answer->json, R"("Only https links can be opened.")");

  auto value = only("apps", [](const CommandInput&) -> Result<Json> {
    Json v = Json::object();
    v["z"] = 1, v["a"] = Json::array({1.5, nullptr}), v["m"] = "\xFF";
    return v;
  });
  answer = call(value, state, "apps");
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok);
  // The keys are sorted, no spaces are added, and the lone 0xFF, which is not valid UTF-8, has
  // become U+FFFD, written EF BF BD. A strict JSON writer would throw on that byte instead of
  // answering.
  EXPECT_EQ(answer->json, "{\"a\":[1.5,null],\"m\":\"\xEF\xBF\xBD\",\"z\":1}");
}

TEST(Dispatch, QuitAppAnswersNullOnTheCallersThreadAndExits) {
  AppState state;
  FakeApp app;
  std::optional<Answer> answer;
  std::thread::id answered_on;
  auto here = std::this_thread::get_id();
  // Uses dispatch_command itself, with the fake handle taking the exit. The responder writes to
  // locals by reference, which works because it is called before dispatch returns.
  CommandCall c{"quit_app", Json::object(), false, &app, [&](bool ok, std::string json) {
                  answer = Answer{ok, std::move(json)};
                  answered_on = std::this_thread::get_id();
                }};
  EXPECT_TRUE(dispatch_command(state, std::move(c)));
  ASSERT_TRUE(answer);  // before dispatch returned
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->json, "null");
  EXPECT_EQ(answered_on, here);
  EXPECT_EQ(app.exit_code, 0);
  EXPECT_EQ(app.exit_thread, here);
}

TEST(Dispatch, TwoCallsInFlightBothAnswer) {
  AppState state;
  // Holds each body until both are running, so both can answer true only if the second call does
  // not wait for the first.
  test::Meeting meeting(2);
  auto bodies = only("overview", [&](const CommandInput&) -> Result<Json> {
    return Json(meeting.arrive_and_wait());
  });
  auto first = start_call(bodies, state, "overview", "{}");
  auto second = start_call(bodies, state, "overview", "{}");
  // Both calls are in flight before the first wait; waiting between the two starts would leave the
  // first body alone at the meeting.
  auto a = first.wait(), b = second.wait();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->json, "true");
  EXPECT_EQ(b->json, "true");
}

// Each body waits until all have started: run one after another they would
// never meet and each would answer false.
TEST(Dispatch, SlowBodiesRunSideBySide) {
  // The larger round needs 64 bodies blocked at the same time; a pool fixed at fewer threads would
  // leave the meeting short.
  for (int n : {5, 64}) {
    AppState state;
    // A new meeting for each round, since arrivals are counted up and never reset.
    test::Meeting meeting(n);
    auto bodies = only("storage", [&](const CommandInput&) -> Result<Json> {
      return Json(meeting.arrive_and_wait());
    });
    std::vector<test::Pending> calls;
    for (int i = 0; i < n; ++i) calls.push_back(start_call(bodies, state, "storage", "{}"));
    for (auto& c : calls) {
      auto answer = c.wait();
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->json, "true") << n << " bodies";
    }
  }
}

// The reading calls of a page document that is gone (the page loaded again)
// are dropped when they have not begun: the new page's calls do not wait
// behind them. One begun before runs to its end, and a call that acts runs
// as the user asked.
TEST(Dispatch, ReadingCallsOfAGoneDocumentAreDroppedUnrun) {
  AppState state;
  std::atomic<int> ran{0};
  std::vector<CommandBody> bodies;
  for (std::string_view name : {"storage", "get_settings", "overview", "set_setting"}) {
    bodies.push_back({name, [&](const CommandInput&) -> Result<Json> {
                        ++ran;
                        return Json(true);
                      }});
  }
  // Already true when the calls start, so the outcome does not depend on how soon a thread picks
  // them up.
  auto gone = std::make_shared<std::atomic<bool>>(true);
  for (const char* name : {"storage", "get_settings", "overview"}) {
    auto answer = start_call(bodies, state, name, "{}", nullptr, gone).wait();
    ASSERT_TRUE(answer) << name;
    EXPECT_FALSE(answer->ok) << name;
    EXPECT_EQ(answer->message(), kCallerGoneText) << name;
  }
  EXPECT_EQ(ran, 0);
  auto acts =
      start_call(bodies, state, "set_setting", R"({"name":"theme","value":"dark"})", nullptr, gone)
          .wait();
  ASSERT_TRUE(acts);
  EXPECT_TRUE(acts->ok);
  EXPECT_EQ(ran, 1);
  // Begun while its page was there, a body runs on, and sees it go.
  auto stays = std::make_shared<std::atomic<bool>>(false);
  // begun makes sure the body is running before the page goes; otherwise the call could be dropped
  // unrun. gone_now then holds the body until the flag is set, so what it reads from the flag does
  // not depend on timing.
  test::Meeting begun(2), gone_now(2);
  std::vector<CommandBody> watching = {{"scan_folder", [&](const CommandInput& in) -> Result<Json> {
                                          begun.arrive_and_wait();
                                          gone_now.arrive_and_wait();
                                          return Json(in.caller_gone && in.caller_gone->load());
                                        }}};
  auto running = start_call(watching, state, "scan_folder", R"({"path":"/"})", nullptr, stays);
  // This thread is the second party at both meetings and must come to them in the body's order;
  // otherwise each side would wait at a different one until the deadline.
  begun.arrive_and_wait();
  stays->store(true);
  gone_now.arrive_and_wait();
  auto answer = running.wait();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->json, "true");
}

// Gives each test a log of its own. The folder member exists before SetUp opens the log and is
// destroyed only after TearDown has closed it, so the log is never open without its folder.
class PanicTest : public ::testing::Test {
 protected:
  void SetUp() override { core::open_log(); }
  void TearDown() override { core::close_log(); }

  // Reads the file while the log is still open, so the tests count on a crash line having reached
  // it by the time the call is answered.
  std::string log() { return test::read_file(folder_.logs() / "trovik.log"); }

  test::DataFolder folder_;
  AppState state_;
};

TEST_F(PanicTest, PoolBodyPanicAnswersTheTaskTextAndTheProgramGoesOn) {
  auto bodies = only("cleanup_scan", [](const CommandInput&) -> Result<Json> {
    throw std::runtime_error("disk \"C:\" gone\n\tnow \\ \x01");
  });
  auto answer = call(bodies, state_, "cleanup_scan");
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  std::smatch m;
  std::string message = answer->message();
  EXPECT_TRUE(std::regex_match(
      message, m,
      std::regex(
          R"~(task [1-9][0-9]* panicked with message "disk \\"C:\\" gone\\n\\tnow \\\\ \\u\{1\}")~")))
      << message;
  // The log keeps the text unescaped but turns the newline into a space, so the crash stays on one
  // line; the tab and the 0x01 byte remain.
  EXPECT_NE(log().find(" CRASH disk \"C:\" gone \tnow \\ \x01 at "), std::string::npos) << log();
  EXPECT_TRUE(fs::exists(folder_.logs() / "last-crash.txt"));

  // The same command answers again, and so do others.
  EXPECT_TRUE(call(bodies, state_, "cleanup_scan"));
  // Runs the program's own support_info on the same state, to show that the panic left dispatch
  // and state usable.
  auto report = call(built_bodies(), state_, "support_info");
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->ok);
}

TEST_F(PanicTest, PanicWithoutTextAndPanicsByIdTable) {
  struct Case {
    const char* command;  // a pool body and a runtime body (an update command)
    // Thrown values that are no std::exception, such as 42 and 7.5, carry no text, so their
    // pattern ends after "panicked".
    std::function<void()> raise;
    std::string pattern;
  } cases[] = {
      {"devtools", [] { throw 42; }, R"(task [1-9][0-9]* panicked)"},
      {"devtools", [] { core::panic("lock order broken"); },
       R"(task [1-9][0-9]* panicked with message "lock order broken")"},
      {"check_update", [] { throw std::logic_error("bad state"); },
       R"(task [1-9][0-9]* panicked with message "bad state")"},
      {"install_update", [] { throw 7.5; }, R"(task [1-9][0-9]* panicked)"},
  };
  std::set<std::string> ids;
  for (const Case& c : cases) {
    auto bodies = only(c.command, [&](const CommandInput&) -> Result<Json> {
      c.raise();
      return Json();
    });
    auto answer = call(bodies, state_, c.command);
    ASSERT_TRUE(answer) << c.command;
    EXPECT_FALSE(answer->ok);
    EXPECT_TRUE(std::regex_match(answer->message(), std::regex(c.pattern))) << answer->message();
    // Keeps the part before " panicked", for example "task 12". Equal ids would collapse in the
    // set and fail the count below.
    ids.insert(answer->message().substr(0, answer->message().find(" panicked")));
  }
  EXPECT_EQ(ids.size(), std::size(cases)) << "every task has its own id";
  // core::panic logs the place it was called from, so the line names this file and not the one
  // that implements it.
  EXPECT_NE(log().find(" CRASH lock order broken at dispatch_test.cpp:"), std::string::npos)
      << log();
}

TEST_F(PanicTest, PanicHoldingAMemberLockLeavesItUsable) {
  auto bodies = only("clear_history", [](const CommandInput& in) -> Result<Json> {
    // The guard is still held when the body throws. Unwinding releases it, and the member is
    // marked as poisoned instead of staying locked.
    auto guard = in.state().settings->lock();
    guard->keep_days = 1;
    throw std::runtime_error("half way");
  });
  auto answer = call(bodies, state_, "clear_history");
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_TRUE(state_.settings->poisoned());
  // The write made before the throw stays, as nothing rolls it back, and reading still works
  // despite the mark.
  EXPECT_EQ(state_.settings->snapshot().keep_days, 1u);
}

// Any JSON at all, or none, for every name: exactly one answer, and only the
// texts of the command surface.
TEST(Dispatch, AnyPayloadForAnyNameAnswersOnce) {
  AppState state;
  auto echo = echo_bodies();
  // Edge values for the decoder: the largest u32 and the number after it, the largest u64,
  // negative zero, floating point, and 300 nested arrays, which exceed the depth limit.
  const std::string values[] = {
      "null",       "true",       "0",
      "4294967295", "4294967296", "18446744073709551615",
      "-1",         "-0",         "1.0",
      "1e300",      R"("x")",     R"("")",
      "[]",         "[1,2]",      R"(["a"])",
      "{}",         R"({"a":1})", std::string(300, '[') + std::string(300, ']')};
  std::vector<std::string> payloads = {"{}",        "null", "7",
                                       R"("text")", "[]",   std::string(kBytePayload)};
  for (const std::string& v : values) {
    payloads.push_back(v);
    // Puts the same value under many argument names at once, so one payload reaches commands that
    // take different arguments. For the value 0 it begins {"pid":0,"pids":0.
    std::string all = "{";
    for (const char* key :
         {"pid", "pids", "key", "path", "id", "name", "url", "format", "range", "exe", "pref",
          "full", "root", "sub", "enable", "which", "select", "ids", "value"}) {
      all += std::string(all.size() > 1 ? "," : "") + "\"" + key + "\":" + v;
    }
    payloads.push_back(all + "}");
  }
  // A failed answer with other wording, such as a panic text, does not match and fails the test.
  const std::regex surface_text(R"(invalid args `[a-z]+` for command `[a-z_]+`: .+)");
  FakeApp app;
  for (const CommandDef& def : command_table()) {
    if (def.runs_on == RunsOn::caller) continue;  // quit_app: its own test
    std::vector<test::Pending> pending;
    for (const std::string& payload : payloads) {
      pending.push_back(start_call(echo, state, std::string(def.name), payload, &app));
      if (!def.args.empty() && payload != "{}") {
        // The program's own bodies see only payloads that fail to decode.
        bool decodes = call(echo, state, std::string(def.name), payload, &app)->ok;
        if (!decodes) {
          pending.push_back(
              start_call(built_bodies(), state, std::string(def.name), payload, &app));
        }
      }
    }
    for (auto& p : pending) {
      if (!p.dispatched) continue;  // a command the program has no body for yet
      auto answer = p.wait();
      ASSERT_TRUE(answer) << def.name;
      if (!answer->ok) {
        EXPECT_TRUE(std::regex_match(answer->message(), surface_text)) << answer->message();
      }
    }
    // A second answer would not show in the promise, which takes only the first, so the counter is
    // checked. Zero is allowed because refused calls are never answered.
    for (auto& p : pending) EXPECT_LE(p.answers->load(), 1) << def.name;
  }
}

}  // namespace
}  // namespace trovik::commands
