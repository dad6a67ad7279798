// Unicode upper case of one code point (full mapping: may be several).
#pragma once

#include <string>
#include <string_view>

namespace trovik::logic {

// The text with its first character upper-cased (Unicode full case mapping,
// so one character may become several) and the rest unchanged. Ill-formed
// leading bytes are kept as they are.
std::string upper_first(std::string_view text);

}  // namespace trovik::logic
