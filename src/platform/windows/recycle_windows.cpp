#include <windows.h>
// After windows.h, which it relies on.
#include <shellapi.h>

#include "platform/recycle.h"
#include "platform/windows/wide.h"

namespace trovik::platform {
namespace {

// FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO | FOF_WANTNUKEWARNING.
constexpr FILEOP_FLAGS kRecycleFlags = 0x4054;
// SHERB_NOCONFIRMATION | SHERB_NOPROGRESSUI | SHERB_NOSOUND.
constexpr DWORD kEmptyFlags = 7;

}  // namespace

RecycleOutcome move_to_recycle_bin(const std::string& path) {
  // The source list ends with two NULs.
  std::wstring from = win::to_wide(path);
  from.push_back(L'\0');
  from.push_back(L'\0');
  SHFILEOPSTRUCTW op{};
  op.hwnd = nullptr;
  op.wFunc = FO_DELETE;
  op.pFrom = from.c_str();
  op.pTo = nullptr;
  op.fFlags = kRecycleFlags;
  int code = SHFileOperationW(&op);
  RecycleOutcome out;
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
