// The tree removal over the folder walker: every folder is held open while
// its entries go (see walk_windows.cpp), and the walker's rule for links
// holds, the tree's own entry included: a link is removed itself and never
// entered, content behind a reparse point (a cloud placeholder) stays.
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

void note(DWORD& first_failure) {
  if (first_failure == 0) first_failure = GetLastError();
}

void empty_folder(const Folder& folder, int depth, DWORD& first_failure);

// Removes the listing's current entry; false when it stays.
bool remove_entry(const Listing& list, int depth, DWORD& first_failure) {
  const EntryInfo& e = list.info();
  if (e.reparse_content) return false;  // left alone, and so is its folder
  switch (e.kind) {
    case EntryKind::link: return list.remove_link();
    case EntryKind::folder:
      if (depth < kMaxDepth) {
        auto opened = list.open_folder(true);
        if (opened.folder) empty_folder(*opened.folder, depth + 1, first_failure);
      }  // the sub-folder's handle closes before it is removed
      return list.remove_folder();
    default: return list.remove_file(true) != FileRemoval::kept;
  }
}

// Removes what the open folder holds; the first failure's code stays in
// `first_failure`.
void empty_folder(const Folder& folder, int depth, DWORD& first_failure) {
  Listing list(folder, Times::no);
  if (!list.ok()) note(first_failure);
  while (list.next()) {
    if (!remove_entry(list, depth, first_failure)) note(first_failure);
  }
}

}  // namespace

Result<void> remove_tree(std::string_view path) {
  auto listed = listed_path(to_wide(path));
  if (!listed) return os_result(ERROR_INVALID_NAME);
  size_t cut = listed->find_last_of(L'\\');
  if (cut == std::wstring::npos || cut + 1 >= listed->size()) return os_result(ERROR_INVALID_NAME);
  // The path itself as its folder's listing tells it, by the same rule as
  // every entry below: opening it would follow a link where the system
  // cannot open the link itself (Wine opens what a Unix link leads to).
  auto parent = Folder::open(from_wide(listed->substr(0, cut)), true, false);
  if (!parent) {
    DWORD code = GetLastError();
    // No folder there (or a file in its place): nothing at the path either.
    if (code == 0 || code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
    return os_result(static_cast<int>(code));
  }
  Listing only(*parent, Times::no, from_wide(listed->substr(cut + 1)));
  if (!only.ok()) return os_result(static_cast<int>(GetLastError()));
  DWORD first_failure = 0;
  // Nothing listed by that name: done when nothing is there either.
  if (only.next() && !remove_entry(only, 1, first_failure) && first_failure == 0) {
    first_failure = GetLastError();
  }
  // Done only when nothing is left at the path, whatever the calls said.
  if (GetFileAttributesW(listed->c_str()) == INVALID_FILE_ATTRIBUTES) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
  }
  // What kept a folder from going is the failure inside it.
  return os_result(static_cast<int>(first_failure != 0 ? first_failure : ERROR_DIR_NOT_EMPTY));
}

}  // namespace trovik::platform::win
