#include <unistd.h>

#include <cerrno>

#include "platform/child.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "platform/restart.h"

namespace trovik::platform {

std::string_view update_platform() { return "linux-x86_64"; }

std::string update_package_name(std::string_view version) {
  return "trovik-update-" + std::string(version);
}

Result<AfterPackage> start_update_package(const std::filesystem::path& file) {
  if (auto started = start_child(ChildCommand{.program = file.string()}); !started) {
    return started.failure();
  }
  return AfterPackage::restart;
}

// The child keeps the descriptor (its close-on-exec flag cleared), so a
// script's interpreter can still open /proc/self/fd/N after the start.
Result<AfterPackage> start_held_update_package(const HeldFile& held, const std::filesystem::path&) {
  const int fd = static_cast<int>(held.handle());
  ChildCommand cmd{.program = "/proc/self/fd/" + std::to_string(fd), .keep_fd = fd};
  if (auto started = start_child(cmd); !started) return started.failure();
  return AfterPackage::restart;
}

Result<void> restart_program(const std::vector<std::string>& args) {
  auto exe = current_exe();
  if (!exe) return err("the running program's path is unknown");
  // A program replaced while it runs reads as "<path> (deleted)": the new
  // file at that path is the one to start.
  std::string path = exe->string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  std::vector<char*> argv;
  argv.push_back(path.data());
  std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
  for (std::string& a : rest) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(path.c_str(), argv.data());
  return err("couldn't restart " + path + ": " + os_error_text(errno));
}

}  // namespace trovik::platform
