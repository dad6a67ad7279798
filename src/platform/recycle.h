// Moving items to the Recycle Bin, and the bin itself. Windows: the shell
// keeps the bin (SHFileOperationW, SHQueryRecycleBinW, SHEmptyRecycleBinW).
// Linux: the freedesktop trash, the home trash or the ".Trash-$uid" folder at
// the top of the item's file system, which the program measures and empties
// with its own walks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace trovik::platform {

struct RecycleOutcome {
  bool aborted = false;  // the user declined a warning, or the system stopped it
  uint32_t code = 0;     // 0 when moved; else the shell's code (Linux: errno)
  bool refused = false;  // the item's real place failed the check: nothing was moved
  // Windows: the item's drive has no letter, so its real place could not be
  // named in the form the shell takes; nothing was moved.
  bool no_drive_letter = false;
  // Linux: a folder on the way became a link after the path was resolved, so
  // nothing was moved (code ELOOP or ENOTDIR).
  bool through_link = false;
  // Linux: the item is a mount point (code EBUSY), which cannot be moved.
  bool mount_point = false;
  // The system could not tell the item's real place in any form; nothing was
  // moved. Windows: a RAM disk or image mounter whose driver does not answer.
  // Linux: the mount the held item is on is in no mount table read since (it
  // went away meanwhile), or the kernel does not name it.
  bool place_unknown = false;
  // Linux, with `refused`: the other full path at which the item lies (a
  // folder mounted in two places) that failed the check; empty when the
  // item's own path did.
  std::string refused_as;
  // The full path of the item that went, as the system names its real place
  // (links above it resolved); empty when nothing was moved.
  std::string moved;
};

// Whether an item may go, given the full path of the place it really is.
using PlaceCheck = std::function<bool(const std::string& real_path)>;

// Moves the item at the full, normalised path to the Recycle Bin, silently,
// when `allowed` passes the place it really is. Check and move use one
// place: the item's folder is opened and held, its real path (with the
// item's name) is what is checked, and the move works on that folder.
// Windows: the folder is held (opened for listing, without delete sharing)
// and its final path (links resolved) is checked and handed to
// SHFileOperationW with FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO |
// FOF_WANTNUKEWARNING | FOF_NOERRORUI, owned by the prompt owner's window; a
// path with a name that the plain form reads as another
// (plain_form_keeps_names) fails with ERROR_INVALID_NAME. Linux: the item's
// folder is resolved once to its real place (links above the item
// followed), that place is checked, and it is then opened one component at
// a time without following a link (a link swapped in meanwhile fails with
// ELOOP or ENOTDIR and `through_link`), and its held path is checked again;
// a valid ".trashinfo" is written first under a name no other item holds,
// then the item is renamed from the held folder next to it. Linux also checks
// the item where the mount it is on comes from (a folder of another place
// bind-mounted here is that place too), in a mount table read once the item
// is held, and moves no mount point (EBUSY). A trash folder at the top of a
// mount is made only there, held open, while that mount is still the one the
// check looked at.
RecycleOutcome move_to_recycle_bin(const std::string& path, const PlaceCheck& allowed);

// A check of many paths as move_to_recycle_bin checks each before it moves
// it (the same places passed to `allowed`; a path that cannot be resolved or
// held fails), moving nothing. Linux reads the mount table once, when it is
// made, and again for an item on a mount that table lacks.
std::function<bool(const std::string& path)> recycle_check(PlaceCheck allowed);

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
