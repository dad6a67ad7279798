// Windows folder walks: FindFirstFileExW (basic information, large fetches)
// over full paths, always in the "\\?\" form so that listed names are taken
// as they stand. The listing's reparse tag tells links apart (see walk.h).
// Folders opened for deleting are held open on the reparse point itself,
// without delete sharing, and checked to be real folders and the very entry
// listed, so that neither they nor anything above them can be renamed or
// replaced by a link while their contents go.
#include <windows.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/walk.h"
#include "platform/windows/handle.h"
#include "platform/windows/long_path.h"
#include "platform/windows/wide.h"

namespace trovik::platform {

struct Folder::Impl {
  // Full and always "\\?\": a listed name ending in a dot or a blank is
  // another file in the plain form, which drops them.
  std::wstring path;
  win::UniqueHandle held;
};

namespace {

constexpr DWORD kFolderAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// Reparse points that keep their content in place: cloud files (OneDrive and
// the other sync engines, one tag with sixteen variants), deduplicated files,
// compressed system files (WOF), container layers and hierarchical storage.
bool is_content_tag(DWORD tag) {
  constexpr DWORD kCloud = 0x9000001A, kCloudVariants = 0x0000F000;
  if ((tag & ~kCloudVariants) == kCloud) return true;
  switch (tag) {
    case 0x80000013:  // deduplication
    case 0x80000017:  // WOF
    case 0x80000018:  // container layer
    case 0x90001018:  // container layer, second form
    case 0xC0000004:  // hierarchical storage
    case 0x80000006:  // hierarchical storage, second form
    case 0x80000007:  // single-instance storage
      return true;
    default: return false;
  }
}

// The one rule: a reparse point is content when its tag says so, else a
// link (a name surrogate, an unknown tag, or none as Wine lists a Unix link).
EntryInfo kind_of(DWORD attributes, DWORD tag) {
  EntryInfo info;
  info.attributes = attributes;
  const bool reparse = attributes & FILE_ATTRIBUTE_REPARSE_POINT;
  if (reparse && (IsReparseTagNameSurrogate(tag) || !is_content_tag(tag))) {
    info.kind = EntryKind::link;
    return info;
  }
  info.reparse_content = reparse;
  info.kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::folder : EntryKind::file;
  return info;
}

// The path the system opened the handle on; empty when it cannot tell.
std::wstring final_path(HANDLE h) {
  std::wstring out(MAX_PATH, L'\0');
  for (int i = 0; i < 2; ++i) {
    DWORD n = GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()), 0);
    if (n == 0) return {};
    if (n < out.size()) {
      out.resize(n);
      return out;
    }
    out.resize(n);
  }
  return {};
}

bool same_path(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Whether the handle is on the entry `name` of the folder whose final path
// is given, not on what a link there leads to: Wine opens the target of a
// Unix link even when asked for the link itself. Where the system cannot
// tell either path the listing's kind stands.
bool is_entry(HANDLE h, const std::wstring& folder_final, std::wstring_view name) {
  if (folder_final.empty()) return true;
  std::wstring opened = final_path(h);
  if (opened.empty()) return true;
  std::wstring expected = folder_final;
  if (!expected.ends_with(L'\\')) expected += L'\\';
  expected += name;
  // Wine tells a name ending in dots or blanks without them.
  auto trimmed = [](std::wstring p) {
    while (!p.empty() && (p.back() == L'.' || p.back() == L' ')) p.pop_back();
    return p;
  };
  return same_path(opened, expected) || same_path(trimmed(opened), trimmed(expected));
}

uint64_t ticks(const FILETIME& t) {
  return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

uint64_t unsigned_of(const LARGE_INTEGER& v) {
  return v.QuadPart < 0 ? 0 : static_cast<uint64_t>(v.QuadPart);
}

std::wstring join(const std::wstring& folder, const wchar_t* name) {
  std::wstring out = folder;
  if (!out.ends_with(L'\\')) out += L'\\';
  out += name;
  return out;
}

// What an open handle is: its attributes and reparse tag.
std::optional<FILE_ATTRIBUTE_TAG_INFO> tag_info(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) return std::nullopt;
  return tag;
}

// The entry at `path` itself, opened to be deleted: a folder or a link, never
// what a link leads to.
win::UniqueHandle open_to_delete(const std::wstring& path) {
  return win::own(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// The final path of the folder at `path`, opened as any caller may name it
// (following links above and at it); empty when it cannot be read.
std::wstring final_path_of(const std::wstring& path) {
  auto h = win::own(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return h ? final_path(h.get()) : std::wstring();
}

// Opens a folder on the reparse point itself, without delete sharing, and
// keeps the handle only when it is a folder that is no link (nor content a
// removal leaves alone) and the entry `name` of the folder at
// `parent_final`.
win::UniqueHandle hold_folder(const std::wstring& path, const std::wstring& parent_final,
                              std::wstring_view name) {
  auto h = win::own(CreateFileW(
      path.c_str(), kFolderAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return h;
  auto tag = tag_info(h.get());
  if (!tag || kind_of(tag->FileAttributes, tag->ReparseTag).kind != EntryKind::folder ||
      (tag->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      !is_entry(h.get(), parent_final, name)) {
    return win::UniqueHandle();
  }
  return h;
}

EntryInfo entry_info(const WIN32_FIND_DATAW& data) {
  EntryInfo info = kind_of(data.dwFileAttributes, data.dwReserved0);
  if (info.kind == EntryKind::file) {
    info.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  }
  info.write_time = ticks(data.ftLastWriteTime);
  return info;
}

// The last name of a "\\?\" path and the folder holding it; no folder for a
// drive root or a share's own folder.
std::pair<std::wstring, std::wstring> split_last(const std::wstring& path) {
  size_t cut = path.find_last_of(L'\\');
  if (cut == std::wstring::npos || cut + 1 >= path.size()) return {};
  std::wstring parent = path.substr(0, cut);
  const bool share = parent.starts_with(L"\\\\?\\UNC\\");
  if (share && std::count(parent.begin(), parent.end(), L'\\') < 5) return {};
  if (!share && parent.size() <= 6) {
    if (parent.size() < 6) return {};
    parent += L'\\';  // "\\?\C:" is the drive, "\\?\C:\" its root folder
  }
  return {parent, path.substr(cut + 1)};
}

bool set_delete_disposition(HANDLE h) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  return SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition);
}

}  // namespace

Folder::Folder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Folder::Folder(Folder&&) noexcept = default;
Folder& Folder::operator=(Folder&&) noexcept = default;
Folder::~Folder() = default;

std::optional<Folder> Folder::open(std::string_view path, bool follow_link, bool hold) {
  auto listed = win::listed_path(win::to_wide(path));
  if (!listed) return std::nullopt;
  auto impl = std::make_unique<Impl>();
  impl->path = std::move(*listed);
  if (hold || !follow_link) {
    auto [parent, name] = split_last(impl->path);
    win::UniqueHandle h =
        hold_folder(impl->path, parent.empty() ? std::wstring() : final_path_of(parent), name);
    if (!h) return std::nullopt;
    if (hold) impl->held = std::move(h);
  } else {
    DWORD attributes = GetFileAttributesW(impl->path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return std::nullopt;
    }
  }
  return Folder(std::move(impl));
}

struct Listing::Impl {
  const Folder::Impl* folder = nullptr;
  win::UniqueFind find;
  WIN32_FIND_DATAW data{};
  bool ok = false;
  bool pending_first = false;
  EntryInfo info;
  mutable std::optional<std::wstring> folder_final;  // read at the first need

  std::wstring child() const { return join(folder->path, data.cFileName); }

  const std::wstring& final_folder() const {
    if (!folder_final) {
      folder_final = folder->held ? final_path(folder->held.get()) : final_path_of(folder->path);
    }
    return *folder_final;
  }

  // Whether the handle is on the current entry itself.
  bool is_current(HANDLE h) const { return is_entry(h, final_folder(), data.cFileName); }

  bool advance() {
    if (pending_first) {
      pending_first = false;
      return true;
    }
    return find && FindNextFileW(find.get(), &data);
  }

  bool next() {
    while (advance()) {
      const wchar_t* n = data.cFileName;
      if (n[0] == L'.' && (n[1] == 0 || (n[1] == L'.' && n[2] == 0))) continue;
      info = entry_info(data);
      return true;
    }
    return false;
  }
};

Listing::Listing(const Folder& folder, Times times) : Listing(folder, times, {}) {}

Listing::Listing(const Folder& folder, Times /*times*/, std::string_view only)
    : impl_(std::make_unique<Impl>()) {
  impl_->folder = folder.impl_.get();
  if (!impl_->folder || only.find_first_of("*?") != std::string_view::npos) return;
  // A name holds no wildcard: the pattern of one name lists that entry only.
  std::wstring pattern =
      join(impl_->folder->path, only.empty() ? L"*" : win::to_wide(only).c_str());
  impl_->find = win::own<win::UniqueFind>(FindFirstFileExW(pattern.c_str(), FindExInfoBasic,
                                                           &impl_->data, FindExSearchNameMatch,
                                                           nullptr, FIND_FIRST_EX_LARGE_FETCH));
  if (impl_->find) {
    impl_->ok = true;
    impl_->pending_first = true;
  } else {
    // A drive root without entries has no "." either: listed, but empty;
    // so is a folder without the one name asked for.
    impl_->ok = GetLastError() == ERROR_FILE_NOT_FOUND;
  }
}

Listing::~Listing() = default;

bool Listing::ok() const { return impl_->ok; }
bool Listing::shared() const { return false; }
bool Listing::next() { return impl_->next(); }
const EntryInfo& Listing::info() const { return impl_->info; }
std::string Listing::name() const { return win::from_wide(impl_->data.cFileName); }

Listing::Opened Listing::open_folder(bool hold) const {
  Opened out;
  auto impl = std::make_unique<Folder::Impl>();
  impl->path = impl_->child();
  if (hold) {
    impl->held = hold_folder(impl->path, impl_->final_folder(), impl_->data.cFileName);
    if (!impl->held) return out;
  }
  out.folder = Folder(std::move(impl));
  return out;
}

FileRemoval Listing::remove_file(bool clear_read_only) const {
  const bool read_only = clear_read_only && (impl_->info.attributes & FILE_ATTRIBUTE_READONLY);
  std::wstring path = impl_->child();
  // The reparse point itself is opened: a link put in the file's place is
  // deleted as a link, its target untouched.
  DWORD access = DELETE | FILE_READ_ATTRIBUTES | (read_only ? FILE_WRITE_ATTRIBUTES : 0);
  auto owned = win::own(CreateFileW(path.c_str(), access,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!owned) return FileRemoval::kept;
  HANDLE h = owned.get();
  auto tag = tag_info(h);
  FILE_STANDARD_INFO standard{};
  bool more_names = GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard) &&
                    standard.NumberOfLinks > 1;
  bool done = false;
  // Neither a folder nor content a removal leaves alone, and the entry
  // itself, not a file a link leads to.
  if (tag && !(tag->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
      !kind_of(tag->FileAttributes, tag->ReparseTag).reparse_content && impl_->is_current(h)) {
    done = set_delete_disposition(h);
    if (!done && read_only) {
      FILE_BASIC_INFO basic{};
      DWORD kept = impl_->info.attributes & ~static_cast<DWORD>(0x11);
      basic.FileAttributes = kept ? kept : FILE_ATTRIBUTE_NORMAL;
      done = SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic) &&
             set_delete_disposition(h);
    }
  }
  if (!done) return FileRemoval::kept;
  return more_names ? FileRemoval::name_only : FileRemoval::gone;
}

bool Listing::remove_folder() const {
  // Through a handle on the entry itself, checked to be a real folder: a
  // link put in its place (Wine: one to an empty folder) takes nothing.
  auto owned = open_to_delete(impl_->child());
  if (!owned) return false;
  auto tag = tag_info(owned.get());
  if (!tag || !(tag->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (tag->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !impl_->is_current(owned.get())) {
    SetLastError(ERROR_DIR_NOT_EMPTY);
    return false;
  }
  return set_delete_disposition(owned.get());
}

bool Listing::remove_link() const {
  // Deleted through a handle on the link itself, which carries the reparse
  // point: where the system opens only what the link leads to (Wine), that
  // is never deleted in its place, and the link stays.
  auto owned = open_to_delete(impl_->child());
  if (!owned) return false;
  auto tag = tag_info(owned.get());
  if (!tag || kind_of(tag->FileAttributes, tag->ReparseTag).kind != EntryKind::link ||
      !impl_->is_current(owned.get())) {
    return false;
  }
  return set_delete_disposition(owned.get());
}

std::optional<EntryInfo> path_info(std::string_view path) {
  // The entry of that very name: the plain form would read "name." as
  // "name".
  auto listed = win::listed_path(win::to_wide(path));
  if (!listed) return std::nullopt;
  const std::wstring& p = *listed;
  auto owned = win::own(CreateFileW(
      p.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!owned) {
    // Files the system holds open without sharing (the page file) still
    // answer from their folder's listing.
    if (GetLastError() != ERROR_SHARING_VIOLATION) return std::nullopt;
    WIN32_FIND_DATAW data{};
    auto find = win::own<win::UniqueFind>(
        FindFirstFileExW(p.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
    if (!find) return std::nullopt;
    return entry_info(data);
  }
  HANDLE h = owned.get();
  auto tag = tag_info(h);
  FILE_STANDARD_INFO standard{};
  FILE_BASIC_INFO basic{};
  bool read = tag &&
              GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard) &&
              GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic);
  if (!read) return std::nullopt;
  EntryInfo info = kind_of(tag->FileAttributes, tag->ReparseTag);
  if (info.kind == EntryKind::file) info.size = unsigned_of(standard.EndOfFile);
  info.write_time = unsigned_of(basic.LastWriteTime);
  return info;
}

std::optional<EntryInfo> named_place_info(std::string_view path) { return path_info(path); }

EntryInfo reparse_entry(uint32_t attributes, uint32_t reparse_tag) {
  return kind_of(attributes, reparse_tag);
}

}  // namespace trovik::platform
