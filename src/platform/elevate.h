// Starting this program again with administrator rights, and the helper's
// answer back to the starting side.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace trovik::platform {

// A declined elevation prompt: the cancelled code, with "cancelled" as the
// text that answers carry on.
inline Error elevation_cancelled() { return err("cancelled", ErrorCode::cancelled); }
// The error text when the system reports success but gives no process.
inline constexpr std::string_view kHelperNotStarted = "Windows didn't start the admin helper.";

// Starts `exe` elevated with the parameter text (arguments separated by
// blanks, nothing quoted), hidden, and waits without a time limit. Gives the
// helper's whole 32-bit exit code, or elevation_cancelled(), "Windows didn't
// start the admin helper." or the system's error text. The variables are set
// for it on top of this process's environment where the system passes that on.
// Windows: ShellExecuteExW with the "runas" verb (the variables are set in
// this process while it starts; the system may build the elevated process's
// environment itself and drop them). Linux: run directly when already root,
// else through pkexec, which drops them; the exit code travels over standard
// output (exit statuses are 8 bits there), and a helper that ends without it
// fails with "The admin helper ended without an answer (status N).".
Result<uint32_t> run_elevated(const std::filesystem::path& exe, std::string_view params,
                              const std::vector<std::pair<std::string, std::string>>& env = {});

// The program's top-level window, which owns the elevation prompt (and the
// update installer's) so that the prompt comes to the front instead of only
// flashing in the taskbar; null for none. Windows only; elsewhere it is not
// used.
void set_prompt_owner(void* window);
// The window set above; null for none (always on Linux). Other system
// dialogs (the Recycle Bin's) are owned by it too.
void* prompt_owner_window();

// Called by a helper mode just before the process ends with `code`: hands the
// whole code to run_elevated where the exit status cannot carry it.
void answer_elevated(uint32_t code);

// The parameter text split into arguments the way the helper will see them
// (Windows: the system's command-line rules; Linux: runs of blanks and tabs).
std::vector<std::string> split_params(std::string_view params);

}  // namespace trovik::platform
