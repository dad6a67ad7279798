// Starting a verified update package and restarting the program.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/file.h"

namespace trovik::platform {

// What the program does once the package has started.
enum class AfterPackage {
  restart,  // the package runs beside; the program starts itself again
  exit,     // the package replaces the program and starts it; the program ends
};

// The platform's name in the release document ("windows-x86_64").
std::string_view update_platform();

// The file name under which a verified package of this version is kept.
std::string update_package_name(std::string_view version);

// Starts the verified package on its own, without waiting for it. Windows:
// the package is the installer of the new version, started through the shell
// (which prompts for administrator rights when the installer asks for them;
// a declined prompt is an error) while the file is held open without write
// or delete sharing. Linux (a stand-in, there is no installer): the package
// is any program.
Result<AfterPackage> start_update_package(const std::filesystem::path& file);

// Starts the package that `held` holds open, the very file that was verified,
// whatever its name (`file`) stands for by then. Linux starts it through the
// held descriptor; Windows starts `file` by its name while the handle, which
// shares reading only, keeps anyone from writing, moving or deleting it.
Result<AfterPackage> start_held_update_package(const HeldFile& held,
                                               const std::filesystem::path& file);

// Starts the program again with these arguments (argument 0 is the
// program's). Linux replaces this process with the executable now at the
// running program's path (execv; descriptors opened close-on-exec, such as
// the single-instance lock and socket, go with the old image) and returns
// only on failure. Windows starts a new process; the caller then ends.
Result<void> restart_program(const std::vector<std::string>& args);

}  // namespace trovik::platform
