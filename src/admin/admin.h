// The elevated helper modes. (Filled in by the admin module.)
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace trovik {

// When argument 1 is a helper switch, runs that mode and gives its exit code;
// nothing for every other command line.
std::optional<int> run_helper_mode(const std::vector<std::string>& args);

}  // namespace trovik
