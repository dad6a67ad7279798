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

}  // namespace

namespace {

// The item's folder held (neither it nor a folder above it can be renamed or
// swapped for a link until it is let go) and the item's full path in its
// real place.
struct HeldItem {
  win::UniqueHandle folder;
  std::wstring real;
};

// Holds the item's folder and checks the item's real place; nothing, with
// `out` saying why, when the path or the check fails.
std::optional<HeldItem> checked_item(const std::string& path, const PlaceCheck& allowed,
                                     RecycleOutcome& out) {
  // The shell takes plain paths only, which would read such a name as
  // another item's.
  if (!plain_form_keeps_names(path)) {
    out.code = ERROR_INVALID_NAME;
    return std::nullopt;
  }
  auto full = win::full_path(win::to_wide(path));
  size_t cut = full ? full->find_last_of(L'\\') : std::wstring::npos;
  if (cut == std::wstring::npos || cut + 1 == full->size()) {
    out.code = ERROR_INVALID_NAME;
    return std::nullopt;
  }
  std::wstring folder = win::extended_path(full->substr(0, cut == 2 ? 3 : cut));
  HeldItem held;
  held.folder =
      win::own(CreateFileW(folder.c_str(), kHoldAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!held.folder) {
    out.code = GetLastError();
    return std::nullopt;
  }
  win::FinalPath real_folder = win::final_path(held.folder.get());
  if (!real_folder.path) {
    out.code = real_folder.error;
    out.no_drive_letter = real_folder.no_drive_letter;
    out.place_unknown = !real_folder.no_drive_letter;
    return std::nullopt;
  }
  held.real = *real_folder.path;
  if (!held.real.ends_with(L'\\')) held.real += L'\\';
  held.real += full->substr(cut + 1);
  if (allowed && !allowed(win::from_wide(held.real))) {
    out.refused = true;
    return std::nullopt;
  }
  return held;
}

}  // namespace

RecycleOutcome move_to_recycle_bin(const std::string& path, const PlaceCheck& allowed) {
  RecycleOutcome out;
  // The item's folder stays open without delete sharing until the move is
  // done: neither it nor a folder above it can be renamed or swapped for a
  // link between the check of its real place and the move.
  auto held = checked_item(path, allowed, out);
  if (!held) return out;
  // The source list ends with two NULs.
  std::wstring from = held->real;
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
  if (out.code == 0 && !out.aborted) out.moved = win::from_wide(held->real);
  return out;
}

std::function<bool(const std::string&)> recycle_check(PlaceCheck allowed) {
  return [allowed = std::move(allowed)](const std::string& path) {
    RecycleOutcome out;
    return checked_item(path, allowed, out).has_value();
  };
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
