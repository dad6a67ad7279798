/*
 * Holds the fixed table of commands with the arguments each one takes, looks a command up by name,
 * and turns the JSON payload of a call into typed values. decode_args walks the command's argument
 * list and hands each entry to decode_one, which finds the key in the payload and picks a decoder
 * by the argument's type. The first argument that fails ends the decoding, and its reason is
 * wrapped in an error that names the argument and the command. too_deep_text words its error
 * through the same wrapper.
 */
#include "commands/table.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "core/runtime.h"

namespace trovik::commands {
namespace {

using enum ArgType;

// The argument lists that the rows of kCommands share. A key is the exact name looked up in the
// payload, and decode_args returns the values in the order written here.
constexpr ArgDef kKey[] = {{"key", text}};
constexpr ArgDef kPid[] = {{"pid", u32}};
constexpr ArgDef kPids[] = {{"pids", u32_list}};
constexpr ArgDef kPath[] = {{"path", text}};
constexpr ArgDef kUninstall[] = {{"id", text}, {"name", optional_text}};
constexpr ArgDef kIds[] = {{"ids", text_list}};
constexpr ArgDef kOpenPath[] = {{"path", text}, {"select", yes_no}};
constexpr ArgDef kWhich[] = {{"which", text}};
constexpr ArgDef kStartupItem[] = {
    {"root", text}, {"sub", text}, {"name", text}, {"enable", yes_no}};
constexpr ArgDef kFull[] = {{"full", yes_no}};
constexpr ArgDef kGpuPref[] = {{"exe", text}, {"pref", u32}};
constexpr ArgDef kRange[] = {{"range", text}};
constexpr ArgDef kSetting[] = {{"name", text}, {"value", any}};
constexpr ArgDef kUrl[] = {{"url", text}};
constexpr ArgDef kFormat[] = {{"format", text}};
constexpr ArgDef kChangeId[] = {{"id", u64}};
// A command with this empty list decodes to no values, whatever its payload holds.
constexpr std::span<const ArgDef> kNone;

// Names for the bare booleans in the rows below. They are plain bools, so a kState written in the
// handle column would still compile.
constexpr bool kState = true, kNoState = false, kHandle = true, kNoHandle = false;
constexpr bool kReadsOnly = true;
using enum RunsOn;

// Names must stay unique, because find_command returns the first match. A row that leaves out the
// last column takes that member's default.
constexpr CommandDef kCommands[] = {
    {"overview", kNone, kState, kNoHandle, pool, kReadsOnly},
    {"apps", kNone, kState, kNoHandle, pool, kReadsOnly},
    {"end_group", kKey, kState, kNoHandle, pool},
    {"end_process", kPid, kState, kNoHandle, pool},
    {"end_pids_admin", kPids, kState, kNoHandle, pool},
    {"storage", kNone, kState, kNoHandle, pool, kReadsOnly},
    {"scan_folder", kPath, kNoState, kNoHandle, pool, kReadsOnly},
    {"installed_apps", kNone, kNoState, kNoHandle, pool, kReadsOnly},
    {"uninstall_app", kUninstall, kState, kNoHandle, pool},
    {"recycle", kPath, kState, kNoHandle, pool},
    {"cleanup_scan", kNone, kState, kNoHandle, pool, kReadsOnly},
    {"cleanup_run", kIds, kState, kNoHandle, pool},
    {"open_path", kOpenPath, kNoState, kNoHandle, pool},
    {"open_tool", kWhich, kNoState, kNoHandle, pool},
    {"startup", kNone, kState, kNoHandle, pool, kReadsOnly},
    {"set_startup", kStartupItem, kState, kNoHandle, pool},
    {"set_startup_admin", kStartupItem, kState, kNoHandle, pool},
    {"devtools", kNone, kState, kNoHandle, pool, kReadsOnly},
    {"graphics", kFull, kState, kNoHandle, pool, kReadsOnly},
    {"set_gpu_pref", kGpuPref, kState, kNoHandle, pool},
    {"get_history", kRange, kState, kNoHandle, pool, kReadsOnly},
    {"set_setting", kSetting, kState, kHandle, pool},
    {"clear_history", kNone, kState, kNoHandle, pool},
    {"get_settings", kNone, kState, kNoHandle, pool, kReadsOnly},
    {"check_update", kNone, kState, kHandle, runtime},
    {"reset_settings", kNone, kState, kHandle, pool},
    {"open_url", kUrl, kNoState, kNoHandle, pool},
    {"export_history", kFormat, kState, kNoHandle, pool},
    {"undo_change", kChangeId, kState, kNoHandle, pool},
    {"support_info", kNone, kState, kNoHandle, pool, kReadsOnly},
    {"update_status", kNone, kState, kNoHandle, runtime, kReadsOnly},
    {"install_update", kNone, kState, kHandle, runtime},
    {"quit_app", kNone, kNoState, kHandle, caller},
};

// ---- the reasons, worded as the JSON reader words them ---------------------

std::string float_text(double v) {
  // The shortest form that reads back as the same double needs at most 24 characters, so the
  // buffer cannot run out and the error code can be ignored.
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  std::string s(buf, end);
  // Keeps a float recognisable as one: 5.0 comes out of to_chars as "5" and becomes "5.0", while
  // "1e+20" is left alone. The "n" covers "nan" and "inf".
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

// What the value is, as a mismatch names it.
std::string unexpected(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    case Json::value_t::string:
      return "string " + core::debug_quoted(v.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "byte array";
  }
}

// For a value of the wrong kind; invalid_value is for one of the right kind that lies out of
// range.
Error invalid_type(const Json& v, std::string_view expected) {
  return err("invalid type: " + unexpected(v) + ", expected " + std::string(expected));
}

Error invalid_value(const Json& v, std::string_view expected) {
  return err("invalid value: " + unexpected(v) + ", expected " + std::string(expected));
}

// A whole number written without a decimal point or exponent, in range.
template <class T>
Result<T> to_unsigned(const Json& v, std::string_view expected) {
  // This test has to come first, since is_number_integer is also true for unsigned numbers. For a
  // u32, 4294967295 passes and 4294967296 gives "invalid value: integer `4294967296`, expected
  // u32".
  if (v.is_number_unsigned()) {
    uint64_t n = v.get<uint64_t>();
    if (n <= std::numeric_limits<T>::max()) return static_cast<T>(n);
    return invalid_value(v, expected);
  }
  if (v.is_number_integer()) {
    // Written with a minus; "-0" is the float it reads as elsewhere.
    if (v.get<int64_t>() == 0) return invalid_type(Json(-0.0), expected);
    return invalid_value(v, expected);
  }
  // Floats end here even when they are whole: 5.0 is refused as "floating point `5.0`".
  return invalid_type(v, expected);
}

// Stops at the first element that fails and returns that element's error without its position. An
// empty array gives an empty list.
template <class T>
Result<std::vector<T>> to_list(const Json& v, Result<T> (*element)(const Json&)) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  std::vector<T> out;
  out.reserve(v.size());
  for (const Json& e : v) {
    Result<T> one = element(e);
    if (!one) return one.failure();
    out.push_back(std::move(*one));
  }
  return out;
}

Result<std::string> to_text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return invalid_type(v, "a string");
}

// A plain function with the signature to_list takes for its elements, so a lone u32 and one in a
// list are checked and worded alike.
Result<uint32_t> to_u32(const Json& v) { return to_unsigned<uint32_t>(v, "u32"); }

template <class T>
Result<ArgValue> widen(Result<T> r) {
  if (!r) return r.failure();
  return ArgValue(std::move(*r));
}

using Decoder = Result<ArgValue> (*)(const Json&);

// One decoder per ArgType, in the enum's order.
constexpr std::array<Decoder, 8> kDecoders = {
    [](const Json& v) { return widen(to_text(v)); },
    [](const Json& v) -> Result<ArgValue> {
      // Nothing is converted: 1 and "true" are refused.
      if (v.is_boolean()) return ArgValue(v.get<bool>());
      return invalid_type(v, "a boolean");
    },
    [](const Json& v) { return widen(to_u32(v)); },
    [](const Json& v) { return widen(to_unsigned<uint64_t>(v, "u64")); },
    [](const Json& v) { return widen(to_list<uint32_t>(v, to_u32)); },
    [](const Json& v) { return widen(to_list<std::string>(v, to_text)); },
    [](const Json& v) -> Result<ArgValue> { return ArgValue(v); },
    [](const Json& v) -> Result<ArgValue> {
      // A null gives the same empty optional that decode_one gives for a missing key.
      if (v.is_null()) return ArgValue(std::optional<std::string>());
      if (v.is_string()) return ArgValue(std::optional<std::string>(v.get<std::string>()));
      return invalid_type(v, "a string");
    },
};

Error invalid_args(const CommandDef& def, const ArgDef& arg, const std::string& reason) {
  return err("invalid args `" + std::string(arg.key) + "` for command `" + std::string(def.name) +
             "`: " + reason);
}

Result<ArgValue> decode_one(const CommandDef& def, const ArgDef& arg, const Json& payload,
                            bool bytes_payload) {
  std::string key(arg.key), command(def.name);
  // A bytes payload has no keys to look in, so even an optional argument is refused. Commands
  // without arguments don't reach this test.
  if (bytes_payload) {
    return invalid_args(def, arg,
                        "command " + command + " expected a value for key " + key +
                            " but the IPC call used a bytes payload");
  }
  const Json* value = nullptr;
  // A payload that isn't an object counts as one without the key.
  if (payload.is_object()) {
    if (auto it = payload.find(key); it != payload.end()) value = &*it;
  }
  // Only a missing key is handled here. A null sent for a required text goes on to its decoder and
  // fails as "invalid type: null, expected a string".
  if (!value) {
    if (arg.type == optional_text) return ArgValue(std::optional<std::string>());
    return invalid_args(def, arg, "command " + command + " missing required key " + key);
  }
  // The enum value is the index and isn't checked, so a type added to ArgType needs its decoder at
  // the same position in kDecoders.
  Result<ArgValue> decoded = kDecoders[static_cast<size_t>(arg.type)](*value);
  if (!decoded) return invalid_args(def, arg, decoded.error());
  return decoded;
}

}  // namespace

std::span<const CommandDef> command_table() { return kCommands; }

// The match is exact, case included. The pointer leads into the static table, so it stays valid
// and the caller doesn't own it; an unknown name gives nullptr.
const CommandDef* find_command(std::string_view name) {
  for (const CommandDef& def : kCommands) {
    if (def.name == name) return &def;
  }
  return nullptr;
}

std::string too_deep_text(const CommandDef& def, std::string_view key) {
  // A key the command does not take is named as sent while it is short; a
  // long one is no name to show.
  constexpr size_t kLongestNamedKey = 64;
  // The command must take at least one argument, as front() on an empty list is undefined. The
  // first argument is the one named when the key sent can't be.
  ArgDef named = def.args.front();
  if (auto it = std::find_if(def.args.begin(), def.args.end(),
                             [key](const ArgDef& a) { return a.key == key; });
      it != def.args.end()) {
    named = *it;
  }
  // named.key only views this string, so it has to live until invalid_args has built the message.
  const std::string shown = lossy_utf8(key);
  // For end_process, a key "foo" is named as `foo`, while an empty key or one of 65 bytes falls
  // back to `pid`.
  if (named.key != key && !key.empty() && key.size() <= kLongestNamedKey) named.key = shown;
  return invalid_args(def, named,
                      "the value nests deeper than " + std::to_string(kMaxCallDepth) + " levels")
      .message;
}

// Values come back in the order of def.args, not of the payload. Keys the command doesn't take are
// ignored.
Result<Args> decode_args(const CommandDef& def, const Json& payload, bool bytes_payload) {
  Args args;
  args.values.reserve(def.args.size());
  for (const ArgDef& arg : def.args) {
    Result<ArgValue> value = decode_one(def, arg, payload, bytes_payload);
    if (!value) return value.failure();
    args.values.emplace_back(arg.key, std::move(*value));
  }
  return args;
}

}  // namespace trovik::commands
