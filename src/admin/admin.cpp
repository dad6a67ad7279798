#include "admin/admin.h"

namespace trovik {

std::optional<int> run_helper_mode(const std::vector<std::string>& args) {
  if (args.size() < 2) return std::nullopt;
  const std::string& mode = args[1];
  if (mode == "--admin-kill" || mode == "--admin-startup" || mode == "--admin-cleanup") {
    return 1;  // the jobs come with the PC tools
  }
  return std::nullopt;
}

}  // namespace trovik
