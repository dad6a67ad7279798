// Files as the log and the written-whole files use them.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace trovik::platform {

class AppendFile {
 public:
  // Opens (creating when missing) for appending, shared with other readers,
  // writers and deleters. Nothing when the open fails.
  static std::optional<AppendFile> open(const std::filesystem::path& path);

  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();

  // Writes every byte, or stops at the first failed write.
  bool write_all(std::string_view bytes);

 private:
  // The system's owner of the open file (posix::UniqueFd, win::UniqueHandle).
  struct Owner;
  explicit AppendFile(std::unique_ptr<Owner> owner);
  std::unique_ptr<Owner> owner_;
};

// Creates or truncates the file, writes every byte and flushes them to the
// disk (so that a replace_file after it never leaves an empty file behind a
// crash of the machine). On Linux a link in the file's place is not
// followed: the write fails.
Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// Like write_whole_file for a temporary name of this process's own: the file
// is made new, never opened through a link or over another file; a leftover
// of that name (its writer had the same process id) is removed first.
Result<void> write_new_file(const std::filesystem::path& path, std::string_view bytes);

// Writes the file whole under a temporary name of its own beside it,
// ".<name>.<pid>-<n>.tmp" (made new, never through a link; a new n each
// call, so that no two writers share one; the leading dot keeps it out of
// listings), flushed to the disk, then moved over `path` in one step: a link
// in its place is replaced, never followed. Temporaries of that name left by
// killed writers are swept first, when one can be there (see
// leftovers_possible); a failed write leaves the file as it was
// and no temporary of its own. On Linux the file gets `mode` and the
// folder's entries are flushed after the move; on Windows, where a reader
// or a scanner holding the file refuses the move for a moment, the move is
// tried again for about two seconds.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                   unsigned mode = 0600);

// Removes the folder's temporaries of that prefix whose writer no longer
// runs (killed during a write) or that nothing changed for a minute (the
// writer's id may have gone to another process since). A link is removed as
// a link, never followed.
void remove_stale_temporaries(const std::filesystem::path& dir, std::string_view prefix);

// For the systems' writers and sweeps: the name of a new temporary for the
// file `name`, and whether an entry of the folder is a temporary of that
// prefix ("<prefix>...<pid>.tmp" or "<prefix>...<pid>-<n>.tmp") left behind.
std::string temporary_name(std::string_view name);
bool stale_temporary(std::string_view entry, std::string_view prefix, bool is_link,
                     std::chrono::nanoseconds unchanged_for);

// What a folder is (its volume and its id there) and when its entries last
// changed: any file made, removed or renamed in it changes `changed`.
struct FolderStamp {
  uint64_t volume = 0;
  uint64_t id = 0;
  int64_t changed = 0;
  bool operator==(const FolderStamp&) const = default;
};

// Whether a temporary of `name` left by a killed writer may lie in the
// folder: no, when this process's last write of that name there left none
// behind and nothing in the folder changed since (the stamp is the one noted
// then). A leftover can only appear through a change to the folder, so the
// writer lists the folder only when one can exist: on its first write of the
// name in a run, and after another writer (another run of the program) or a
// failed write was there. This assumes that each entry made in the folder
// moves its time; before Linux 6.13 that time moves in clock ticks (a few
// milliseconds), so a leftover made within the tick of the noted write is
// swept only after the folder's next change.
bool leftovers_possible(const FolderStamp& folder, std::string_view name);

// Notes the folder's stamp after a write of `name` that left no temporary of
// that name in it.
void note_no_leftovers(const FolderStamp& folder, std::string_view name);

// Creates the file only when nothing of that name exists (a link counts),
// private to the user, and writes every byte; a taken name fails with the
// code `exists`. A file that could not be written whole is removed again.
Result<void> create_new_file(const std::filesystem::path& path, std::string_view bytes);

// A file this run wrote new and holds open for reading only, so that what
// is checked and then started is the file as written, whatever its name
// comes to stand for. On Windows the handle shares reading only: nobody
// writes, replaces or deletes the file while it is held.
class HeldFile {
 public:
  // Creates the file new, private to the user and runnable by them (never
  // through a link, never over another file: a leftover of that name is
  // removed first), writes every byte, flushes them to the disk and holds
  // the written file open.
  static Result<HeldFile> create(const std::filesystem::path& path, std::string_view bytes);

  HeldFile(HeldFile&& other) noexcept;
  HeldFile& operator=(HeldFile&& other) noexcept;
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile();

  // Every byte of the held file, read from the handle from its start.
  Result<std::string> read_all() const;
  // The descriptor (Linux) or HANDLE (Windows).
  intptr_t handle() const;

 private:
  // The system's owner of the held file (posix::UniqueFd, win::UniqueHandle).
  struct Owner;
  explicit HeldFile(std::unique_ptr<Owner> owner);
  std::unique_ptr<Owner> owner_;
};

// What reading a file of the program's own found.
enum class OwnFileState {
  read,     // `text` holds the whole file
  missing,  // nothing of that name
  refused,  // something else is there: left unread
};

struct OwnFile {
  OwnFileState state = OwnFileState::missing;
  std::string text;
  // Why it was refused, for the log ("it is a link").
  std::string why = {};
};

// The whole of a file the program keeps for itself (the state file), read
// only when it is one. Linux: opened without following a link and without
// waiting (a pipe in its place never holds the caller up), then checked
// through the descriptor to be a regular file of the running user; a link,
// a pipe, a folder, another user's file or one that cannot be read is
// refused. Windows: a file that can be opened and read.
OwnFile read_own_file(const std::filesystem::path& path);

// Moves `from` over `to` in one step, replacing it.
Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves `from` to `to` unless `to` exists.
Result<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace trovik::platform
