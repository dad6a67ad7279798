// Whole-file writes that readers never see half done.
#pragma once

#include <filesystem>
#include <string_view>

namespace trovik::platform {

namespace fs = std::filesystem;

// Writes the bytes to `temp` (created or truncated, private to the user),
// flushes them to the disk and moves `temp` over `target` in one step.
// Returns 0, or the system error code of the step that failed; `target` is
// then as it was and `temp` is gone.
int replace_file(const fs::path& target, const fs::path& temp, std::string_view bytes);

// Renames `from` to `to` unless `to` exists. Returns 0 or the system error
// code (the "already exists" code when `to` exists).
int rename_no_replace(const fs::path& from, const fs::path& to);

}  // namespace trovik::platform
