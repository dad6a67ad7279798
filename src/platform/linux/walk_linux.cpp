// Linux folder walks: every folder is a descriptor, sub-folders are opened
// relative to it with O_NOFOLLOW, entries are read with getdents64 in large
// batches and measured with statx relative to the open folder, so no full
// path is ever built or resolved again.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/linux/fd.h"
#include "platform/linux/mounts.h"
#include "platform/walk.h"

namespace trovik::platform {

struct Folder::Impl {
  posix::UniqueFd fd;
  dev_t dev = 0;
  uint64_t mount = 0;  // the mount's id; 0 when the kernel does not tell
  bool shared = false;
};

namespace {

constexpr size_t kBatchBytes = 32 * 1024;
constexpr int kOpenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

EntryKind kind_of_mode(uint32_t mode) {
  if (S_ISREG(mode)) return EntryKind::file;
  if (S_ISDIR(mode)) return EntryKind::folder;
  if (S_ISLNK(mode)) return EntryKind::link;
  return EntryKind::other;
}

bool is_dot_or_dot_dot(const char* name) {
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// Listing buffers are kept per thread and reused: a walk opens thousands of
// folders, and a fresh 32 KiB each time would grow and shrink the heap.
class BatchPool {
 public:
  std::unique_ptr<char[]> take() {
    if (spare_.empty()) return std::make_unique<char[]>(kBatchBytes);
    auto batch = std::move(spare_.back());
    spare_.pop_back();
    return batch;
  }
  void give(std::unique_ptr<char[]> batch) {
    if (batch && spare_.size() < kKeptBatches) spare_.push_back(std::move(batch));
  }

 private:
  static constexpr size_t kKeptBatches = 64;
  std::vector<std::unique_ptr<char[]>> spare_;
};

BatchPool& batch_pool() {
  thread_local BatchPool pool;
  return pool;
}

std::unique_ptr<Folder::Impl> adopt(int opened) {
  posix::UniqueFd fd(opened);
  if (!fd) return nullptr;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return nullptr;
  auto impl = std::make_unique<Folder::Impl>();
  impl->fd = std::move(fd);
  impl->dev = st.st_dev;
  impl->shared = (st.st_mode & (S_ISVTX | S_IWOTH)) != 0;
  impl->mount = linux_mounts::mount_id_at(impl->fd.get(), "");
  return impl;
}

}  // namespace

Folder::Folder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Folder::Folder(Folder&&) noexcept = default;
Folder& Folder::operator=(Folder&&) noexcept = default;
Folder::~Folder() = default;

std::optional<Folder> Folder::open(std::string_view path, bool follow_link, bool /*hold*/) {
  // A descriptor already pins the folder: a rename or swap of its name
  // changes nothing for what is opened relative to it.
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  std::string text(path);
  auto impl = adopt(::open(text.c_str(), kOpenFlags | (follow_link ? 0 : O_NOFOLLOW)));
  if (!impl) return std::nullopt;
  return Folder(std::move(impl));
}

struct Listing::Impl {
  const Folder::Impl* folder = nullptr;
  std::unique_ptr<char[]> batch;
  size_t pos = 0;
  size_t end = 0;
  bool ok = false;
  bool done = false;
  bool times = false;
  // Read once per listing, not per entry: a walk lists hundreds of
  // thousands of entries, and the user does not change in between.
  uid_t euid = 0;
  const char* name = nullptr;
  std::string only;  // when not empty, the one name listed
  EntryInfo info;

  // Fills `info` from the entry's status; false when it cannot be read.
  bool measure(unsigned mask) {
    struct statx stx {};
    if (::statx(folder->fd.get(), name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, mask, &stx) != 0) {
      return false;
    }
    info.kind = (stx.stx_mask & STATX_TYPE) ? kind_of_mode(stx.stx_mode) : EntryKind::other;
    info.size = info.kind == EntryKind::file ? stx.stx_size : 0;
    info.own = !(stx.stx_mask & STATX_UID) || stx.stx_uid == euid;
    if (times) info.write_time = filetime_from_unix(stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec);
    return true;
  }

  // What the listing's type tells, with a status call where it falls short:
  // files need their size, unknown types their kind, and every entry its time
  // when times are asked for.
  bool describe(unsigned char type) {
    info = EntryInfo{};
    const unsigned mask = STATX_TYPE | STATX_SIZE | STATX_UID | (times ? STATX_MTIME : 0u);
    switch (type) {
      case DT_LNK: info.kind = EntryKind::link; return true;
      case DT_DIR: info.kind = EntryKind::folder; return !times || measure(mask);
      case DT_REG:
      case DT_UNKNOWN: return measure(mask);
      default: info.kind = EntryKind::other; return true;
    }
  }

  bool refill() {
    long n = ::getdents64(folder->fd.get(), batch.get(), kBatchBytes);
    if (n <= 0) {
      done = true;
      return false;
    }
    pos = 0;
    end = static_cast<size_t>(n);
    return true;
  }

  bool next() {
    while (!done) {
      if (pos >= end && !refill()) return false;
      const auto* d = reinterpret_cast<const struct dirent64*>(batch.get() + pos);
      pos += d->d_reclen;
      if (is_dot_or_dot_dot(d->d_name)) continue;
      if (!only.empty() && only != d->d_name) continue;
      name = d->d_name;
      if (describe(d->d_type)) return true;
    }
    return false;
  }
};

Listing::Listing(const Folder& folder, Times times) : impl_(std::make_unique<Impl>()) {
  impl_->folder = folder.impl_.get();
  impl_->times = times == Times::yes;
  impl_->euid = ::geteuid();
  impl_->batch = batch_pool().take();
  impl_->ok = impl_->folder && impl_->folder->fd;
  impl_->done = !impl_->ok;
}

Listing::Listing(const Folder& folder, Times times, std::string_view only)
    : Listing(folder, times) {
  impl_->only = only;
  if (impl_->only.empty()) impl_->done = true;
}

Listing::~Listing() { batch_pool().give(std::move(impl_->batch)); }

bool Listing::ok() const { return impl_->ok; }
bool Listing::shared() const { return impl_->folder && impl_->folder->shared; }
bool Listing::next() { return impl_->next(); }
const EntryInfo& Listing::info() const { return impl_->info; }
std::string Listing::name() const { return lossy_utf8(impl_->name ? impl_->name : ""); }

Listing::Opened Listing::open_folder(bool /*hold*/) const {
  Opened out;
  auto impl = adopt(::openat(impl_->folder->fd.get(), impl_->name, kOpenFlags | O_NOFOLLOW));
  if (!impl) return out;
  const uint64_t parent_mount = impl_->folder->mount;
  if (impl->dev != impl_->folder->dev || (parent_mount != 0 && impl->mount != parent_mount)) {
    out.refusal = OpenRefusal::foreign;
    return out;
  }
  out.folder = Folder(std::move(impl));
  return out;
}

FileRemoval Listing::remove_file(bool /*clear_read_only*/) const {
  // The link count is read just before: a name swapped in between is still
  // unlinked as a name (unlinkat never follows a link and refuses a folder).
  struct statx stx {};
  bool more_names =
      ::statx(impl_->folder->fd.get(), impl_->name, AT_SYMLINK_NOFOLLOW, STATX_NLINK, &stx) == 0 &&
      (stx.stx_mask & STATX_NLINK) && stx.stx_nlink > 1;
  if (::unlinkat(impl_->folder->fd.get(), impl_->name, 0) != 0) return FileRemoval::kept;
  return more_names ? FileRemoval::name_only : FileRemoval::gone;
}

bool Listing::remove_folder() const {
  return ::unlinkat(impl_->folder->fd.get(), impl_->name, AT_REMOVEDIR) == 0;
}

bool Listing::remove_link() const {
  return ::unlinkat(impl_->folder->fd.get(), impl_->name, 0) == 0;
}

namespace {

std::optional<EntryInfo> status_of(std::string_view path, int follow) {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  std::string text(path);
  struct statx stx {};
  if (::statx(AT_FDCWD, text.c_str(), follow | AT_NO_AUTOMOUNT,
              STATX_TYPE | STATX_SIZE | STATX_MTIME, &stx) != 0) {
    return std::nullopt;
  }
  EntryInfo info;
  info.kind = kind_of_mode(stx.stx_mode);
  info.size = info.kind == EntryKind::file ? stx.stx_size : 0;
  info.write_time = filetime_from_unix(stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec);
  return info;
}

}  // namespace

std::optional<EntryInfo> path_info(std::string_view path) {
  return status_of(path, AT_SYMLINK_NOFOLLOW);
}

std::optional<EntryInfo> named_place_info(std::string_view path) {
  if (auto info = status_of(path, 0)) return info;
  return status_of(path, AT_SYMLINK_NOFOLLOW);
}

}  // namespace trovik::platform
