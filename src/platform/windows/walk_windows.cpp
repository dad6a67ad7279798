// Windows folder walks: FindFirstFileExW (basic information, large fetches)
// over full paths, always in the "\\?\" form so that listed names are taken
// as they stand. The listing's reparse tag tells links apart (see walk.h).
// Folders opened for deleting are held open on the reparse point itself,
// without delete sharing, and checked to be real folders and the very entry
// listed, so that neither they nor anything above them can be renamed or
// replaced by a link while their contents go.
#include <windows.h>

#include <algorithm>
#include <iterator>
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
  // Where the held folder was checked to be: its parent's place and its
  // listed name, which the entries in it are checked against (its final
  // path under Wine may name another folder, see is_entry). Empty when
  // unchecked (a drive root): then its final path.
  std::wstring place;
};

namespace {

constexpr DWORD kFolderAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// Reparse points that keep their content in place, besides cloud files.
constexpr DWORD kContentTags[] = {
    IO_REPARSE_TAG_DEDUP,             // deduplicated files
    IO_REPARSE_TAG_WOF,               // compressed system files
    IO_REPARSE_TAG_WCI,               // container layers
    IO_REPARSE_TAG_WCI_1,             //
    IO_REPARSE_TAG_HSM,               // hierarchical storage
    IO_REPARSE_TAG_HSM2,              //
    IO_REPARSE_TAG_SIS,               // single-instance storage
    IO_REPARSE_TAG_WIM,               // WIMBoot: the bytes are in a system image
    IO_REPARSE_TAG_STORAGE_SYNC,      // Azure File Sync, tiered to the cloud
    IO_REPARSE_TAG_PROJFS,            // projected file systems (ProjFS)
    IO_REPARSE_TAG_FILE_PLACEHOLDER,  // Windows 8.1's OneDrive placeholders
    IO_REPARSE_TAG_ONEDRIVE,          // OneDrive
};

bool is_content_tag(DWORD tag) {
  // Cloud files (OneDrive and the other sync engines): one tag with sixteen
  // variants in the bits of the mask.
  constexpr auto kCloudMask = static_cast<DWORD>(IO_REPARSE_TAG_CLOUD_MASK);
  if ((tag & ~kCloudMask) == IO_REPARSE_TAG_CLOUD) return true;
  return std::find(std::begin(kContentTags), std::end(kContentTags), tag) != std::end(kContentTags);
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

// The path with the dots and blanks that end each name left out: how Wine
// tells every path whose names end so (its final paths drop the dots that
// end any name, and the blanks that end the last).
std::wstring without_trailing_dots(std::wstring_view path) {
  std::wstring out;
  out.reserve(path.size());
  auto trim = [&out] {
    while (!out.empty() && (out.back() == L'.' || out.back() == L' ')) out.pop_back();
  };
  for (wchar_t c : path) {
    if (c == L'\\') trim();
    out += c;
  }
  trim();
  return out;
}

// Whether the path leads to another file than the handle's, or to none; false
// when that cannot be told.
bool names_other_file(HANDLE h, const std::wstring& path) {
  auto other = win::own(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!other) {
    DWORD code = GetLastError();
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
  }
  BY_HANDLE_FILE_INFORMATION a{}, b{};
  if (!GetFileInformationByHandle(h, &a) || !GetFileInformationByHandle(other.get(), &b)) {
    return false;
  }
  return a.dwVolumeSerialNumber != b.dwVolumeSerialNumber || a.nFileIndexHigh != b.nFileIndexHigh ||
         a.nFileIndexLow != b.nFileIndexLow;
}

// Whether the handle is on the entry whose place is `expected` (its folder's
// checked place and its listed name), not on what a link there leads to:
// Wine opens the target of a Unix link even when asked for the link itself.
// The paths must be the same to the letter: under Wine a link and its target
// may differ only in case. Wine's final path of a name ending in dots or
// blanks leaves them out, so it names another entry (or none): then the
// handle is the entry only when that other place holds another file. Where
// the system cannot tell the path the listing's kind stands.
bool is_entry(HANDLE h, const std::wstring& expected) {
  if (expected.empty()) return true;
  std::wstring opened = final_path(h);
  if (opened.empty() || opened == expected) return true;
  return without_trailing_dots(opened) == without_trailing_dots(expected) &&
         names_other_file(h, opened);
}

uint64_t ticks(const FILETIME& t) {
  return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

uint64_t unsigned_of(const LARGE_INTEGER& v) {
  return v.QuadPart < 0 ? 0 : static_cast<uint64_t>(v.QuadPart);
}

std::wstring join(const std::wstring& folder, std::wstring_view name) {
  std::wstring out = folder;
  if (!out.ends_with(L'\\')) out += L'\\';
  out += name;
  return out;
}

// The place of the entry `name` in the folder whose place is given; empty
// when the folder's is unknown.
std::wstring place_in(const std::wstring& folder, std::wstring_view name) {
  return folder.empty() ? std::wstring() : join(folder, name);
}

// Whether a listed entry is the one asked for by `name`: its name or its
// short name, in any case (a pattern of one name lists others too: "name."
// also lists "name").
bool is_named(const WIN32_FIND_DATAW& data, std::wstring_view name) {
  auto same = [name](const wchar_t* listed) {
    return CompareStringOrdinal(listed, -1, name.data(), static_cast<int>(name.size()), TRUE) ==
           CSTR_EQUAL;
  };
  return same(data.cFileName) || (data.cAlternateFileName[0] != 0 && same(data.cAlternateFileName));
}

// The name under which the folder lists the entry asked for by `name` (in
// its own case, and long where a short name was asked for); the name as
// asked when the folder cannot be listed; nothing when it has no such entry.
std::optional<std::wstring> listed_name(const std::wstring& folder, const std::wstring& name) {
  if (name.find_first_of(L"*?") != std::wstring::npos) return std::nullopt;
  WIN32_FIND_DATAW data{};
  auto find = win::own<win::UniqueFind>(FindFirstFileExW(
      join(folder, name).c_str(), FindExInfoStandard, &data, FindExSearchNameMatch, nullptr, 0));
  if (!find) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::nullopt;
    return name;
  }
  do {
    if (is_named(data, name)) return std::wstring(data.cFileName);
  } while (FindNextFileW(find.get(), &data));
  return std::nullopt;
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
// removal leaves alone) and the entry whose place is `expected`.
win::UniqueHandle hold_folder(const std::wstring& path, const std::wstring& expected) {
  auto h = win::own(CreateFileW(
      path.c_str(), kFolderAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return h;
  auto tag = tag_info(h.get());
  if (!tag || kind_of(tag->FileAttributes, tag->ReparseTag).kind != EntryKind::folder ||
      (tag->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !is_entry(h.get(), expected)) {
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
    std::wstring expected;
    if (!parent.empty()) {
      // Checked against the name as listed, which the final path tells.
      auto listed_as = listed_name(parent, name);
      if (!listed_as) return std::nullopt;
      impl->path = join(parent, *listed_as);
      expected = place_in(final_path_of(parent), *listed_as);
    }
    win::UniqueHandle h = hold_folder(impl->path, expected);
    if (!h) return std::nullopt;
    if (hold) {
      impl->held = std::move(h);
      impl->place = std::move(expected);
    }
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
  std::wstring only;  // the one name asked for, if any
  EntryInfo info;
  mutable std::optional<std::wstring> folder_place;  // read at the first need

  std::wstring child() const { return join(folder->path, data.cFileName); }

  // Where the folder is, which its entries are checked against.
  const std::wstring& place() const {
    if (!folder_place) {
      if (!folder->place.empty()) {
        folder_place = folder->place;
      } else {
        folder_place = folder->held ? final_path(folder->held.get()) : final_path_of(folder->path);
      }
    }
    return *folder_place;
  }

  // Where the current entry is.
  std::wstring current_place() const { return place_in(place(), data.cFileName); }

  // Whether the handle is on the current entry itself.
  bool is_current(HANDLE h) const { return is_entry(h, current_place()); }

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
      if (!only.empty() && !is_named(data, only)) continue;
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
  // A name holds no wildcard: the pattern of one name lists that entry (and
  // the few others it matches, which `next` leaves out; their short names
  // tell some apart).
  impl_->only = win::to_wide(only);
  std::wstring pattern = join(impl_->folder->path, only.empty() ? L"*" : impl_->only);
  impl_->find = win::own<win::UniqueFind>(
      FindFirstFileExW(pattern.c_str(), only.empty() ? FindExInfoBasic : FindExInfoStandard,
                       &impl_->data, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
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
    impl->place = impl_->current_place();
    impl->held = hold_folder(impl->path, impl->place);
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
