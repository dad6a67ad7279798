#include <windows.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/windows/handle.h"

namespace trovik::platform {

namespace {

// Closes the file itself: a failed close is a failed write.
int close_checked(win::UniqueHandle h, int code) {
  if (!CloseHandle(h.release()) && code == 0) code = static_cast<int>(GetLastError());
  return code;
}

// Writes every byte to the open file, flushes it to the disk and closes it.
int write_and_close(win::UniqueHandle h, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(h.get(), bytes.data(), chunk, &written, nullptr) || written == 0) {
      int code = static_cast<int>(GetLastError());
      return code ? code : ERROR_WRITE_FAULT;
    }
    bytes.remove_prefix(written);
  }
  int code = FlushFileBuffers(h.get()) ? 0 : static_cast<int>(GetLastError());
  return close_checked(std::move(h), code);
}

win::UniqueHandle create_for_writing(const std::filesystem::path& path, DWORD disposition) {
  return win::own(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  win::UniqueHandle h = create_for_writing(path, CREATE_ALWAYS);
  if (!h) return os_result(static_cast<int>(GetLastError()));
  return os_result(write_and_close(std::move(h), bytes));
}

// CREATE_NEW fails on any existing name, a link included; DeleteFileW
// removes a link itself.
Result<void> write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  win::UniqueHandle h = create_for_writing(path, CREATE_NEW);
  if (!h && GetLastError() == ERROR_FILE_EXISTS && DeleteFileW(path.c_str())) {
    h = create_for_writing(path, CREATE_NEW);
  }
  if (!h) return os_result(static_cast<int>(GetLastError()));
  return os_result(write_and_close(std::move(h), bytes));
}

namespace {

bool same_file(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION x{}, y{};
  return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
         x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

Result<HeldFile> failed(DWORD code) { return err(os_error_text(static_cast<int>(code))); }

}  // namespace

struct HeldFile::Owner {
  win::UniqueHandle handle;
};

// Written through a handle that shares reading only, then held through one
// that reads and shares reading only (so the package can be started, never
// changed). The name is opened again in between through a handle that shares
// writing (the writing handle is still open) but never deleting, so the name
// cannot be moved away or replaced while one of them is open; each must be
// the file the one before it holds.
Result<HeldFile> HeldFile::create(const std::filesystem::path& path, std::string_view bytes) {
  constexpr DWORD kFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  auto make = [&] {
    return win::own(CreateFileW(path.c_str(), GENERIC_WRITE | GENERIC_READ, FILE_SHARE_READ,
                                nullptr, CREATE_NEW, kFlags, nullptr));
  };
  auto reopen = [&](DWORD share) {
    return win::own(
        CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, kFlags, nullptr));
  };
  win::UniqueHandle w = make();
  if (!w && GetLastError() == ERROR_FILE_EXISTS && DeleteFileW(path.c_str())) w = make();
  if (!w) return failed(GetLastError());
  std::string_view rest = bytes;
  while (!rest.empty()) {
    DWORD chunk = rest.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(rest.size());
    DWORD written = 0;
    if (!WriteFile(w.get(), rest.data(), chunk, &written, nullptr) || written == 0) {
      const DWORD code = GetLastError();
      return failed(code ? code : DWORD{ERROR_WRITE_FAULT});
    }
    rest.remove_prefix(written);
  }
  if (!FlushFileBuffers(w.get())) return failed(GetLastError());
  win::UniqueHandle bridge = reopen(FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (!bridge) return failed(GetLastError());
  if (!same_file(w.get(), bridge.get())) return err("the file was replaced after it was written");
  w.reset();
  win::UniqueHandle held = reopen(FILE_SHARE_READ);
  if (!held) return failed(GetLastError());
  if (!same_file(bridge.get(), held.get())) {
    return err("the file was replaced after it was written");
  }
  return HeldFile(std::make_unique<Owner>(std::move(held)));
}

HeldFile::HeldFile(std::unique_ptr<Owner> owner) : owner_(std::move(owner)) {}
HeldFile::HeldFile(HeldFile&& other) noexcept = default;
HeldFile& HeldFile::operator=(HeldFile&& other) noexcept = default;
HeldFile::~HeldFile() = default;

intptr_t HeldFile::handle() const { return reinterpret_cast<intptr_t>(owner_->handle.get()); }

Result<std::string> HeldFile::read_all() const {
  HANDLE h = owner_->handle.get();
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(h, start, nullptr, FILE_BEGIN))
    return err(os_error_text(static_cast<int>(GetLastError())));
  std::string out;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr))
      return err(os_error_text(static_cast<int>(GetLastError())));
    if (n == 0) return out;
    out.append(buf, n);
  }
}

Result<void> create_new_file(const std::filesystem::path& path, std::string_view bytes) {
  auto owned = win::own(CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!owned) return os_result(static_cast<int>(GetLastError()));
  HANDLE h = owned.get();
  int code = 0;
  while (!bytes.empty()) {
    DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(h, bytes.data(), chunk, &written, nullptr) || written == 0) {
      code = static_cast<int>(GetLastError());
      if (code == 0) code = ERROR_WRITE_FAULT;
      break;
    }
    bytes.remove_prefix(written);
  }
  if (code != 0) {
    // Marked for deletion while the handle is still ours, so no other file goes.
    FILE_DISPOSITION_INFO gone{TRUE};
    SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
  }
  return os_result(close_checked(std::move(owned), code));
}

OwnFile read_own_file(const std::filesystem::path& path) {
  auto h = win::own(CreateFileW(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) {
    DWORD code = GetLastError();
    bool missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    if (missing) return {OwnFileState::missing, {}};
    return {OwnFileState::refused,
            {},
            "it could not be read: " + os_error_text(static_cast<int>(code))};
  }
  if (GetFileType(h.get()) != FILE_TYPE_DISK)
    return {OwnFileState::refused, {}, "it is not a file"};
  OwnFile out{OwnFileState::read, {}};
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h.get(), buf, sizeof buf, &n, nullptr)) {
      return {OwnFileState::refused,
              {},
              "it could not be read: " + os_error_text(static_cast<int>(GetLastError()))};
    }
    if (n == 0) return out;
    out.text.append(buf, n);
  }
}

Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  return os_result(MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)
                       ? 0
                       : static_cast<int>(GetLastError()));
}

Result<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists.
  return os_result(MoveFileExW(from.c_str(), to.c_str(), 0) ? 0 : static_cast<int>(GetLastError()));
}

namespace {

// A reader, a backup or a virus scanner holding the file without delete
// sharing refuses the move; such holds are short.
constexpr int kReplaceAttempts = 40;
constexpr auto kReplaceRetry = std::chrono::milliseconds(50);

bool held_by_another(int code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED ||
         code == ERROR_LOCK_VIOLATION;
}

Result<void> replace_with_retry(const std::filesystem::path& from,
                                const std::filesystem::path& to) {
  for (int attempt = 1;; ++attempt) {
    auto moved = replace_file(from, to);
    if (moved || attempt == kReplaceAttempts || !held_by_another(moved.failure().os_code)) {
      return moved;
    }
    std::this_thread::sleep_for(kReplaceRetry);
  }
}

// The folder's stamp: its volume, its file index and its last write time,
// which every entry made, removed or renamed in it moves.
std::optional<FolderStamp> folder_stamp(const std::filesystem::path& dir) {
  win::UniqueHandle h =
      win::own(CreateFileW(dir.empty() ? L"." : dir.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!h || !GetFileInformationByHandle(h.get(), &info)) return std::nullopt;
  auto join = [](DWORD high, DWORD low) { return (uint64_t{high} << 32) | low; };
  return FolderStamp{.volume = info.dwVolumeSerialNumber,
                     .id = join(info.nFileIndexHigh, info.nFileIndexLow),
                     .changed = static_cast<int64_t>(join(info.ftLastWriteTime.dwHighDateTime,
                                                          info.ftLastWriteTime.dwLowDateTime))};
}

// Removes the stale temporaries of the prefix; false when an entry of the
// prefix stays (a temporary still being written, or a file of that name).
bool sweep_temporaries(const std::filesystem::path& dir, std::string_view prefix) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  bool none_left = !ec;
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = path_to_utf8(it->path().filename());
    if (!name.starts_with(prefix)) continue;
    std::error_code unknown;
    const bool link = it->is_symlink(unknown);
    auto changed = std::filesystem::last_write_time(it->path(), unknown);
    // One that cannot be looked at is as old as can be.
    auto unchanged_for = unknown ? std::chrono::nanoseconds::max()
                                 : std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::filesystem::file_time_type::clock::now() - changed);
    std::error_code not_removed;
    if (!stale_temporary(name, prefix, link, unchanged_for) ||
        !std::filesystem::remove(it->path(), not_removed)) {
      none_left = false;
    }
  }
  return none_left && !ec;
}

}  // namespace

// The folder is listed for leftovers only when one can be there.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                   unsigned) {
  const std::filesystem::path dir = path.parent_path();
  const std::string name = path_to_utf8(path.filename());
  const std::optional<FolderStamp> before = folder_stamp(dir);
  bool clean = true;
  if (!before || leftovers_possible(*before, name))
    clean = sweep_temporaries(dir, "." + name + ".");
  const std::filesystem::path temp = dir / utf8_to_path(temporary_name(name));
  auto saved = write_new_file(temp, bytes);
  if (saved) saved = replace_with_retry(temp, path);
  if (!saved) {
    DeleteFileW(temp.c_str());
    return saved;
  }
  if (clean) {
    if (const std::optional<FolderStamp> after = folder_stamp(dir)) note_no_leftovers(*after, name);
  }
  return saved;
}

void remove_stale_temporaries(const std::filesystem::path& dir, std::string_view prefix) {
  sweep_temporaries(dir, prefix);
}

}  // namespace trovik::platform
