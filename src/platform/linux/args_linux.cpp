/*
 * Copies the arguments, the program's own name at index 0 included, through lossy_utf8.
 */
#include "base/json.h"
#include "platform/args.h"

namespace trovik::platform {

std::vector<std::string> command_line(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(lossy_utf8(argv[i]));
  return args;
}

}  // namespace trovik::platform
