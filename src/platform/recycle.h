// Moving items to the Recycle Bin, and the bin itself. Windows: the shell
// keeps the bin (SHFileOperationW, SHQueryRecycleBinW, SHEmptyRecycleBinW).
// Linux: the freedesktop trash, the home trash or the ".Trash-$uid" folder at
// the top of the item's file system, which the program measures and empties
// with its own walks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trovik::platform {

struct RecycleOutcome {
  bool aborted = false;  // the user declined a warning, or the system stopped it
  uint32_t code = 0;     // 0 when moved; else the shell's code (Linux: errno)
};

// Moves the item at the full, normalised path to the Recycle Bin, silently.
// Windows: FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO |
// FOF_WANTNUKEWARNING. Linux: a valid ".trashinfo" is written first under a
// name no other item holds, then the item is renamed next to it.
RecycleOutcome move_to_recycle_bin(const std::string& path);

struct BinTotals {
  uint64_t size = 0;
  uint64_t items = 0;
};

#ifdef _WIN32
inline constexpr bool kShellRecycleBin = true;
#else
inline constexpr bool kShellRecycleBin = false;
#endif

// Where the shell keeps the bin (Windows): its size and item count over all
// drives, each 0 when negative; nothing when the query fails.
std::optional<BinTotals> shell_bin_totals();
// Empties the shell's bin on every drive without confirmation, progress or
// sound; the call's result code.
uint32_t shell_empty_bin();

// One freedesktop trash folder: "files" holds the items, "info" their
// ".trashinfo" files.
struct TrashFolder {
  std::string files;
  std::string info;
};

// The trash folders of this user that exist (Linux): the home trash and the
// ".Trash-$uid" folder at the top of each mounted file system. Windows: none.
std::vector<TrashFolder> trash_folders();

}  // namespace trovik::platform
