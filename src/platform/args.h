// The process command line as UTF-8 text.
#pragma once

#include <string>
#include <vector>

namespace trovik::platform {

// Every argument, argument 0 first. An argument that is not valid Unicode is
// read with U+FFFD in place of the bad parts (it then matches no switch).
std::vector<std::string> command_line(int argc, char** argv);

}  // namespace trovik::platform
