#include "platform/child.h"
#include "platform/paths.h"
#include "platform/restart.h"

namespace trovik::platform {

std::string_view update_platform() { return "windows-x86_64"; }

std::string update_package_name(std::string_view version) {
  return "trovik-update-" + std::string(version) + ".exe";
}

Result<AfterPackage> start_update_package(const std::filesystem::path& file) {
  if (auto started = start_child(ChildCommand{.program = path_to_utf8(file)}); !started) {
    return err(started.error());
  }
  return AfterPackage::exit;
}

Result<AfterPackage> start_held_update_package(const HeldFile&, const std::filesystem::path& file) {
  return start_update_package(file);
}

Result<void> restart_program(const std::vector<std::string>& args) {
  auto exe = current_exe();
  if (!exe) return err("the running program's path is unknown");
  ChildCommand cmd{.program = path_to_utf8(*exe)};
  if (!args.empty()) cmd.args.assign(args.begin() + 1, args.end());
  if (auto started = start_child(cmd); !started) return err(started.error());
  return {};
}

}  // namespace trovik::platform
