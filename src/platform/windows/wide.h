// UTF-8 <-> UTF-16 for the Windows side of the platform layer.
#pragma once

#include <string>
#include <string_view>

namespace trovik::platform::win {

std::wstring to_wide(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string from_wide(std::wstring_view wide);
// Whether the UTF-16 text is well-formed (no unpaired surrogates).
bool is_valid_wide(std::wstring_view wide);

}  // namespace trovik::platform::win
