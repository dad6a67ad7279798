// The tree removal over the folder walker: every folder is held open while
// its entries go (see walk_windows.cpp), and an entry with a reparse point is
// removed as the link it is, whatever its tag: the walker enters folders with
// reparse points of other kinds, which a removal must not.
#include <windows.h>

#include "platform/error.h"
#include "platform/walk.h"
#include "platform/windows/long_path.h"
#include "platform/windows/remove_tree.h"
#include "platform/windows/wide.h"

namespace trovik::platform::win {
namespace {

// Folders deeper than this stay (and so does the tree above them): a
// profile is a few levels deep, and a tree built deeper is not followed
// down to the end of the stack.
constexpr int kMaxDepth = 64;

bool is_link(const EntryInfo& e) {
  return e.kind == EntryKind::link || (e.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

void note(DWORD& first_failure) {
  if (first_failure == 0) first_failure = GetLastError();
}

// Removes what the open folder holds; the first failure's code stays in
// `first_failure`.
void empty_folder(const Folder& folder, int depth, DWORD& first_failure) {
  Listing list(folder, Times::no);
  if (!list.ok()) note(first_failure);
  while (list.next()) {
    const EntryInfo& e = list.info();
    bool gone = false;
    if (is_link(e)) {
      gone = list.remove_link();
    } else if (e.kind == EntryKind::folder) {
      if (depth < kMaxDepth) {
        auto opened = list.open_folder(true);
        if (opened.folder) empty_folder(*opened.folder, depth + 1, first_failure);
      }  // the sub-folder's handle closes before it is removed
      gone = list.remove_folder();
    } else {
      gone = list.remove_file(true) != FileRemoval::kept;
    }
    if (!gone) note(first_failure);
  }
}

}  // namespace

Result<void> remove_tree(std::string_view path) {
  auto listed = listed_path(to_wide(path));
  if (!listed) return os_result(ERROR_INVALID_NAME);
  // The path itself as its folder's listing tells it, as every entry below
  // is told: opening it would follow a link where the system cannot open
  // the link itself (Wine opens what a Unix link leads to).
  WIN32_FIND_DATAW data{};
  HANDLE find =
      FindFirstFileExW(listed->c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
    return os_result(static_cast<int>(code));
  }
  FindClose(find);
  const DWORD attributes = data.dwFileAttributes;
  BOOL gone = FALSE;
  DWORD first_failure = 0;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    gone = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(listed->c_str())
                                                   : DeleteFileW(listed->c_str());
  } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    // Opened without following a link: a folder swapped for one since is
    // not entered, and the removal below takes the link itself.
    if (auto folder = Folder::open(path, false, true)) empty_folder(*folder, 1, first_failure);
    gone = RemoveDirectoryW(listed->c_str());
  } else {
    gone = DeleteFileW(listed->c_str());
  }
  if (gone) return {};
  // What kept a folder from going is the failure inside it.
  return os_result(static_cast<int>(first_failure != 0 ? first_failure : GetLastError()));
}

}  // namespace trovik::platform::win
