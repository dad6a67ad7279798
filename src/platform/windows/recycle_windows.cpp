#include <windows.h>
// After windows.h, which it relies on.
#include <shellapi.h>

#include "platform/elevate.h"
#include "platform/recycle.h"
#include "platform/windows/handle.h"
#include "platform/windows/long_path.h"
#include "platform/windows/system_calls.h"
#include "platform/windows/wide.h"
#include "platform/windows_rules.h"

namespace trovik::platform {
namespace {

// FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO | FOF_NOERRORUI |
// FOF_WANTNUKEWARNING: an item in use fails the call with its code instead of
// waiting on an error box.
constexpr FILEOP_FLAGS kRecycleFlags = 0x4454;
// SHERB_NOCONFIRMATION | SHERB_NOPROGRESSUI | SHERB_NOSOUND.
constexpr DWORD kEmptyFlags = 7;
// What the held folder may be opened for: listing it takes part in the
// system's share checks (a handle for attributes alone does not), so that no
// one can rename or delete the folder while it is held.
constexpr DWORD kHoldAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

RecycleOutcome recycle_failed(DWORD code) {
  RecycleOutcome out;
  out.code = code;
  return out;
}

}  // namespace

RecycleOutcome move_to_recycle_bin(const std::string& path, const PlaceCheck& allowed) {
  // The shell takes plain paths only, which would read such a name as
  // another item's.
  if (!plain_form_keeps_names(path)) return recycle_failed(ERROR_INVALID_NAME);
  auto full = win::full_path(win::to_wide(path));
  size_t cut = full ? full->find_last_of(L'\\') : std::wstring::npos;
  if (cut == std::wstring::npos || cut + 1 == full->size())
    return recycle_failed(ERROR_INVALID_NAME);
  // The item's folder stays open without delete sharing until the move is
  // done: neither it nor a folder above it can be renamed or swapped for a
  // link between the check of its real place and the move.
  std::wstring folder = win::extended_path(full->substr(0, cut == 2 ? 3 : cut));
  auto held = win::own(CreateFileW(folder.c_str(), kHoldAccess, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!held) return recycle_failed(GetLastError());
  win::FinalPath real_folder = win::final_path(held.get());
  if (!real_folder.path) {
    RecycleOutcome out = recycle_failed(real_folder.error);
    out.no_drive_letter = real_folder.no_drive_letter;
    out.place_unknown = !real_folder.no_drive_letter;
    return out;
  }
  std::wstring real = *real_folder.path;
  if (!real.ends_with(L'\\')) real += L'\\';
  real += full->substr(cut + 1);
  RecycleOutcome out;
  if (allowed && !allowed(win::from_wide(real))) {
    out.refused = true;
    return out;
  }
  // The source list ends with two NULs.
  std::wstring from = real;
  from.push_back(L'\0');
  from.push_back(L'\0');
  SHFILEOPSTRUCTW op{};
  op.hwnd = static_cast<HWND>(prompt_owner_window());
  op.wFunc = FO_DELETE;
  op.pFrom = from.c_str();
  op.pTo = nullptr;
  op.fFlags = kRecycleFlags;
  int code = SHFileOperationW(&op);
  out.aborted = op.fAnyOperationsAborted != FALSE;
  out.code = static_cast<uint32_t>(code);
  return out;
}

std::optional<BinTotals> shell_bin_totals() {
  SHQUERYRBINFO info{};
  info.cbSize = sizeof info;
  if (SHQueryRecycleBinW(nullptr, &info) != S_OK) return std::nullopt;
  BinTotals totals;
  totals.size = info.i64Size < 0 ? 0 : static_cast<uint64_t>(info.i64Size);
  totals.items = info.i64NumItems < 0 ? 0 : static_cast<uint64_t>(info.i64NumItems);
  return totals;
}

uint32_t shell_empty_bin() {
  return static_cast<uint32_t>(SHEmptyRecycleBinW(nullptr, nullptr, kEmptyFlags));
}

std::vector<TrashFolder> trash_folders() { return {}; }

}  // namespace trovik::platform
