// Folder walks that never follow a link: a folder is opened, its entries are
// read with what the listing itself tells of them (kind, size, last-write
// time, attributes), and a sub-folder is opened from its parent without
// following a link and without leaving the mount (another file system, or
// a bind mount of the same one, is never entered). Deleting works on the
// entries of an open folder, so a folder swapped for a link half-way is never
// entered.
// Linux: descriptors (openat with O_NOFOLLOW, getdents64, statx relative to
// the open folder, unlinkat). Windows: FindFirstFileExW over "\\?\" paths;
// folders opened for deleting are held without delete sharing, opened on the
// reparse point itself and checked to be the very entry listed (its final
// path the listed one to the letter: a link's target may differ only in
// case), no link.
//
// Links, one rule for every walk (the walker decides, every caller asks
// `kind` and `reparse_content`): a link is never entered by anything and,
// where removed, is removed as the link itself, never what it leads to. On
// Windows a link is any reparse point with a name-surrogate tag (symbolic
// link, junction, mount point) and any reparse point whose tag is missing or
// unknown (Wine shows a Unix link to a folder so, with no tag at all). A
// reparse point of a known kind that keeps content in place (a cloud or
// Azure File Sync placeholder, a projected, WIMBoot, deduplicated, compressed
// or container-layer file) is a file or folder with `reparse_content` set:
// measuring counts and enters it (a OneDrive folder must not read as
// empty), and every removal leaves it alone, neither entered nor removed
// (deleting a placeholder deletes the cloud copy). Where the system opens
// what a link leads to although asked for the link itself (Wine: a Unix link
// to a file lists as a plain file), the opened handle is checked to be the
// entry listed; one that is not is never deleted.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace trovik::platform {

enum class EntryKind : uint8_t {
  file,
  folder,
  link,   // symbolic link, junction, another name surrogate, an unknown reparse point
  other,  // Linux devices, pipes and sockets: neither counted nor deleted
};

// Attributes of files kept only in the cloud (offline, recall on open, recall
// on data access); their length is not on the disk.
inline constexpr uint32_t kCloudOnlyAttributes = 0x441000;
inline constexpr uint32_t kReadOnlyAttribute = 0x1;

struct EntryInfo {
  EntryKind kind = EntryKind::other;
  uint64_t size = 0;        // files: the length in bytes
  uint64_t write_time = 0;  // 100-ns ticks since 1601 (a FILETIME); 0 unless asked for
  uint32_t attributes = 0;  // the Windows attributes; 0 on Linux
  bool own = true;          // Linux: the running user owns it (links: unknown, true)
  // Windows: a reparse point that keeps content (see above); counted by
  // measuring, left alone by every removal. Always false on Linux.
  bool reparse_content = false;
};

// What deleting a file did: a file with other names (hard links) keeps its
// bytes until the last one goes.
enum class FileRemoval : uint8_t {
  kept,       // not deleted
  gone,       // deleted with its bytes
  name_only,  // one of several names deleted; the bytes stay with the others
};

// Whether a listing reads last-write times (Linux: one more field of the
// status call, and a status call for folders too).
enum class Times : uint8_t { no, yes };

class Listing;

// An open folder. A folder opened for deleting (`hold`) stays held until it is
// destroyed: on Windows it cannot be renamed, deleted or replaced meanwhile.
class Folder {
 public:
  // The folder at the path. `follow_link`: a link at the path itself is
  // followed (measuring the place a row names) or refused (cleaning). Never
  // opens anything but a folder. Windows takes every name of the path as
  // written (a trailing dot or blank, a device name), as a listing named it.
  static std::optional<Folder> open(std::string_view path, bool follow_link, bool hold);

  Folder(Folder&&) noexcept;
  Folder& operator=(Folder&&) noexcept;
  ~Folder();

  struct Impl;

 private:
  friend class Listing;
  explicit Folder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Why a sub-folder was not opened.
enum class OpenRefusal : uint8_t {
  denied,   // it cannot be listed (rights, gone, swapped for something else)
  foreign,  // a mount is there: another file system or a bind mount (Windows: never)
};

// The entries of an open folder in listing order, "." and ".." left out;
// entries that fail to read are skipped.
class Listing {
 public:
  Listing(const Folder& folder, Times times);
  // Only the entry of that name, when the folder has one.
  Listing(const Folder& folder, Times times, std::string_view only);
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  ~Listing();

  // False when the folder cannot be listed.
  bool ok() const;
  // Whether others may create entries in the folder (Linux: world-writable or
  // sticky, as /tmp); false on Windows.
  bool shared() const;
  // Moves to the next entry; false at the end.
  bool next();
  const EntryInfo& info() const;
  // The current entry's name as UTF-8 (ill-formed names get U+FFFD).
  std::string name() const;

  // The current entry opened as a folder, without following a link; the
  // refusal when it cannot be.
  struct Opened {
    std::optional<Folder> folder;
    OpenRefusal refusal = OpenRefusal::denied;
  };
  Opened open_folder(bool hold) const;

  // Deletes the current entry when it is still a file (a link in its place
  // is deleted itself, never its target); with `clear_read_only`, a failed
  // delete of a read-only file is tried once more after clearing the
  // attribute (Windows; Linux files have none).
  FileRemoval remove_file(bool clear_read_only) const;
  // Removes the current entry when it is an empty folder.
  bool remove_folder() const;
  // Deletes the current entry when it is a link (the link, not its target);
  // false where the system would reach only what it leads to (Wine).
  bool remove_link() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// What the path itself is (a link there is not followed); nothing when its
// metadata cannot be read. Windows takes every name as written, as
// Folder::open does.
std::optional<EntryInfo> path_info(std::string_view path);

// What a place the user names (a folder to map, a location of the storage
// overview) is. Linux: the place it leads to, links on the way resolved (a
// Downloads folder that is a link to another disk is that folder); a link
// that leads nowhere is the link itself. Windows: path_info, the path itself.
std::optional<EntryInfo> named_place_info(std::string_view path);

// Windows: what an entry with these attributes and reparse tag is, by the
// rule for links above (kind, and whether it is reparse content).
EntryInfo reparse_entry(uint32_t attributes, uint32_t reparse_tag);

// The system time as 100-ns ticks since 1601 from Unix seconds and
// nanoseconds; 0 before 1601.
inline uint64_t filetime_from_unix(int64_t seconds, uint32_t nanoseconds) {
  constexpr int64_t kSecondsFrom1601To1970 = 11'644'473'600;
  if (seconds < -kSecondsFrom1601To1970) return 0;
  return static_cast<uint64_t>(seconds + kSecondsFrom1601To1970) * 10'000'000u + nanoseconds / 100;
}

}  // namespace trovik::platform
