// The command table: every command's name, its named arguments in decoding
// order, whether it takes the shared state and the application handle, and
// where its body runs. Decoding turns the page's argument object into typed
// values, or into the "invalid args" text of the first argument that fails.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "core/log.h"

namespace trovik::commands {

enum class ArgType { text, yes_no, u32, u64, u32_list, text_list, any, optional_text };

struct ArgDef {
  std::string_view key;
  ArgType type;
};

// Where a body runs: the pool for blocking work, an async worker (bodies that
// await network work), or the caller's thread (quit_app only).
enum class RunsOn { pool, runtime, caller };

struct CommandDef {
  std::string_view name;
  std::span<const ArgDef> args;
  bool takes_state;
  bool takes_handle;
  RunsOn runs_on;
  // Only reads (changes and starts nothing): a call of a page that is gone
  // is dropped unrun. A call that acts runs as the user asked.
  bool reads_only = false;
};

// Every command, in table order.
std::span<const CommandDef> command_table();

// The command with exactly this name (whole, case-sensitive), if any.
const CommandDef* find_command(std::string_view name);

using ArgValue = std::variant<std::string, bool, uint32_t, uint64_t, std::vector<uint32_t>,
                              std::vector<std::string>, Json, std::optional<std::string>>;

// The decoded arguments of one call, in table order.
struct Args {
  std::vector<std::pair<std::string_view, ArgValue>> values;

  // Typed access by key; asking for a key or type the table does not give the
  // command is a bug and throws.
  const std::string& text(std::string_view key) const { return get<std::string>(key); }
  bool yes_no(std::string_view key) const { return get<bool>(key); }
  uint32_t u32(std::string_view key) const { return get<uint32_t>(key); }
  uint64_t u64(std::string_view key) const { return get<uint64_t>(key); }
  const std::vector<uint32_t>& u32_list(std::string_view key) const {
    return get<std::vector<uint32_t>>(key);
  }
  const std::vector<std::string>& text_list(std::string_view key) const {
    return get<std::vector<std::string>>(key);
  }
  const Json& any(std::string_view key) const { return get<Json>(key); }
  const std::optional<std::string>& optional_text(std::string_view key) const {
    return get<std::optional<std::string>>(key);
  }

 private:
  template <class T>
  const T& get(std::string_view key) const;
};

template <class T>
const T& Args::get(std::string_view key) const {
  for (const auto& [k, v] : values) {
    if (k == key) return std::get<T>(v);
  }
  core::panic("no argument `" + std::string(key) + "`");
}

// Decodes the arguments in table order. `bytes_payload` marks a call that
// carried bytes instead of JSON. A command without arguments never looks at
// the payload.
Result<Args> decode_args(const CommandDef& def, const Json& payload, bool bytes_payload);

// How deep a call's message may nest, far above any real argument: deeper
// messages are refused before their value is built.
constexpr size_t kMaxCallDepth = 64;

// The "invalid args" text of a call whose message nested deeper than
// kMaxCallDepth, naming `key`, the argument whose value nests too deep (the
// command's first argument when that is not known).
std::string too_deep_text(const CommandDef& def, std::string_view key);

}  // namespace trovik::commands
