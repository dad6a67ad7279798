// The guard in front of every removal: the Windows folder, the program
// folders, the top-level user folders (and on Linux the system's own
// folders) are never moved to the Recycle Bin or cleaned.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "platform/path_text.h"
#include "platform/recycle.h"
#include "platform/words.h"

namespace trovik::storage {

using platform::EnvLookup;

// The process environment.
EnvLookup process_env();

inline constexpr std::string_view kRecycleRefusal = platform::kSystemWords.removal_refused;

// Whether the path must never be removed. The path is first normalised as
// the system will read it (a path that cannot be is protected); then it is
// protected when it is 3 bytes or shorter, equals USERPROFILE, SystemRoot,
// ProgramFiles, ProgramFiles(x86), ProgramData, LOCALAPPDATA, APPDATA or
// SystemDrive + "\users", or lies inside SystemRoot or either program folder
// (letter case and trailing separators aside), or is one of the system's own
// folders.
bool is_protected_path(std::string_view path, const EnvLookup& env = process_env());

// The text that a removal of `path` acts on (the normalised path); nothing
// when the path is not full or is protected.
std::optional<std::string> removable_path(std::string_view path,
                                          const EnvLookup& env = process_env());

// The answer to a move that did not happen: "Nothing was moved." when it was
// aborted, what stopped it when its drive has no letter, that it is reached
// through a link when a link stopped it, else the shell's code (Linux: the
// system's error); nothing when the item was moved.
std::optional<Json> recycle_failure(const platform::RecycleOutcome& outcome);

// The answer to a path holding a name that the shell's plain paths would
// read as another item's (see platform::plain_form_keeps_names).
Json recycle_name_refusal();

// "0x" and the code in lower-case hexadecimal.
std::string hex_code(uint32_t code);

}  // namespace trovik::storage
