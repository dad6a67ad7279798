// The process environment, as UTF-8 text.
#pragma once

#include <optional>
#include <string>

namespace trovik::platform {

// The variable's value; nothing when it is unset or is not valid Unicode.
std::optional<std::string> get_env(const std::string& name);

// Sets (or, with nothing, removes) a variable of this process.
void set_env(const std::string& name, const std::optional<std::string>& value);

}  // namespace trovik::platform
