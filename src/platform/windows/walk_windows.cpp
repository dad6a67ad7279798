// Windows folder walks: FindFirstFileExW (basic information, large fetches)
// over full paths, always in the "\\?\" form so that listed names are taken
// as they stand. The listing's reparse tag tells links apart; name surrogates
// are never entered. Folders opened for deleting are held open on the reparse
// point itself, without delete sharing, and checked to be real folders, so
// that neither they nor anything above them can be renamed or replaced by a
// link while their contents go.
#include <windows.h>

#include <memory>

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

bool is_name_surrogate(DWORD attributes, DWORD tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(tag);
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

// Opens a folder on the reparse point itself, without delete sharing, and
// keeps the handle only when it is a folder and no name surrogate.
win::UniqueHandle hold_folder(const std::wstring& path) {
  auto h = win::own(CreateFileW(
      path.c_str(), kFolderAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return h;
  auto tag = tag_info(h.get());
  if (!tag || !(tag->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      is_name_surrogate(tag->FileAttributes, tag->ReparseTag)) {
    return win::UniqueHandle();
  }
  return h;
}

EntryInfo entry_info(const WIN32_FIND_DATAW& data) {
  EntryInfo info;
  info.attributes = data.dwFileAttributes;
  if (is_name_surrogate(data.dwFileAttributes, data.dwReserved0)) {
    info.kind = EntryKind::link;
  } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    info.kind = EntryKind::folder;
  } else {
    info.kind = EntryKind::file;
    info.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  }
  info.write_time = ticks(data.ftLastWriteTime);
  return info;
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
    win::UniqueHandle h = hold_folder(impl->path);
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

  std::wstring child() const { return join(folder->path, data.cFileName); }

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

Listing::Listing(const Folder& folder, Times /*times*/) : impl_(std::make_unique<Impl>()) {
  impl_->folder = folder.impl_.get();
  if (!impl_->folder) return;
  std::wstring pattern = join(impl_->folder->path, L"*");
  impl_->find = win::own<win::UniqueFind>(FindFirstFileExW(pattern.c_str(), FindExInfoBasic,
                                                           &impl_->data, FindExSearchNameMatch,
                                                           nullptr, FIND_FIRST_EX_LARGE_FETCH));
  if (impl_->find) {
    impl_->ok = true;
    impl_->pending_first = true;
  } else {
    // A drive root without entries has no "." either: listed, but empty.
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
    impl->held = hold_folder(impl->path);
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
  if (tag && !(tag->FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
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
  std::wstring path = impl_->child();
  return RemoveDirectoryW(path.c_str());
}

bool Listing::remove_link() const {
  std::wstring path = impl_->child();
  if (impl_->info.attributes & FILE_ATTRIBUTE_DIRECTORY) return RemoveDirectoryW(path.c_str());
  return DeleteFileW(path.c_str());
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
  EntryInfo info;
  info.attributes = tag->FileAttributes;
  if (is_name_surrogate(tag->FileAttributes, tag->ReparseTag)) {
    info.kind = EntryKind::link;
  } else if (tag->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    info.kind = EntryKind::folder;
  } else {
    info.kind = EntryKind::file;
    info.size = unsigned_of(standard.EndOfFile);
  }
  info.write_time = unsigned_of(basic.LastWriteTime);
  return info;
}

std::optional<EntryInfo> named_place_info(std::string_view path) { return path_info(path); }

}  // namespace trovik::platform
