// The text a second start hands to the running instance: its working folder
// and its arguments. Both systems' single-instance facilities carry it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace trovik::shell::instance {

// The most a hand-over may hold.
inline constexpr size_t kMaxHandoverBytes = 64 * 1024;

// "<folder>|<arg0>|<arg1>...\0", as the second start sends it.
std::string encode_handover(std::string_view cwd, const std::vector<std::string>& args);

struct Handover {
  std::string cwd;
  std::vector<std::string> args;
};
// The text up to the first NUL, split at "|": the folder, then the arguments.
Handover decode_handover(std::string_view text);

// The working folder as UTF-8 (ill-formed names lossy); empty when it cannot
// be read.
std::string current_folder();

}  // namespace trovik::shell::instance
