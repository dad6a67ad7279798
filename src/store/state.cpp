#include "store/state.h"

#include <mutex>

#include "core/log.h"
#include "platform/file.h"
#include "platform/paths.h"

namespace trovik::store {
namespace {

namespace fs = std::filesystem;

// Saves run one at a time: each takes its copy of the state and writes it
// before the next one starts, so a later save never loses to an earlier one.
// The mutex also guards the note of a file that must be kept aside.
struct SaveLock {
  std::mutex mutex;
  // A "data.json" that was present but could not be used: it is moved aside
  // before the first save, so that saving never destroys it.
  std::optional<fs::path> unusable;
  // Why the last save failed: each cause is logged once, not on every pass.
  std::string failed_because;
  // The text of the last save, kept for its room: the next file is about as
  // large, and its text then needs neither growing nor fresh pages.
  std::string text;
};

SaveLock& save_lock() {
  static SaveLock* instance = new SaveLock();  // never destroyed: saves may run at exit
  return *instance;
}

bool exists_at(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// Moves the unusable file to the first free name of "data.json.bad",
// "data.json.bad.1", ...; never over an earlier one. A file that has become
// usable meanwhile (another instance saved) stays. False when an unusable
// file is still in place.
bool keep_aside(const fs::path& target) {
  if (!exists_at(target)) return true;
  platform::OwnFile file = platform::read_own_file(target);
  std::string why = file.why;
  if (file.state == platform::OwnFileState::read) {
    auto parsed = state_from_text(file.text);
    if (parsed) return true;
    why = parsed.error();
  }
  for (int n = 0; n < 1000; ++n) {
    fs::path kept = target;
    kept += n == 0 ? std::string(".bad") : ".bad." + std::to_string(n);
    if (exists_at(kept)) continue;
    if (platform::rename_no_replace(target, kept)) {
      core::write_log("ERROR", "Couldn't use " + platform::path_to_utf8(target.filename()) + " (" +
                                   why + "); kept it as " +
                                   platform::path_to_utf8(kept.filename()));
      return true;
    }
    if (exists_at(kept)) continue;  // taken meanwhile
    return false;
  }
  return false;
}

// The answer of a save stays success whatever happens; a failure is logged,
// once for each new cause.
void note_save(SaveLock& guard, const fs::path& target, const std::string& cause) {
  std::string line =
      cause.empty() ? cause : "Couldn't save " + platform::path_to_utf8(target) + ": " + cause;
  if (line == guard.failed_because) return;
  if (!line.empty()) core::write_log("ERROR", line);
  guard.failed_because = std::move(line);
}

void migrate(Saved& saved, bool found) {
  if (saved.version == 0) saved.settings.close_action = to_text(CloseAction::minimize);
  if (found && saved.version < 2) saved.settings.onboarded = true;
  saved.version = kStateVersion;
}

}  // namespace

fs::path state_file_path() { return core::data_dir() / "data.json"; }

Saved load_state() {
  fs::path path = state_file_path();
  // Saves that were killed mid-write leave their temporaries: the writer
  // sweeps those of its own naming when one can be there, and this those of
  // earlier versions ("data.json.<pid>.tmp").
  if (!core::data_dir_refused())
    platform::remove_stale_temporaries(path.parent_path(), "data.json.");
  Saved saved;
  // A file that is not the user's own (a link, a pipe, another user's file
  // left in a folder that was open to others) is never read: it is kept
  // aside unread like one that cannot be parsed.
  platform::OwnFile file = platform::read_own_file(path);
  bool usable = false;
  if (file.state == platform::OwnFileState::read) {
    if (auto parsed = state_from_text(file.text)) {
      saved = std::move(*parsed);
      usable = true;
    }
  }
  if (!usable && file.state != platform::OwnFileState::missing) {
    std::lock_guard lock(save_lock().mutex);
    save_lock().unusable = path;
  }
  migrate(saved, file.state != platform::OwnFileState::missing);
  return saved;
}

void save_state_copy(const std::function<Saved()>& take_copy) {
  auto& guard = save_lock();
  std::lock_guard lock(guard.mutex);
  if (core::data_dir_refused()) return;
  std::string& text = guard.text;
  text.clear();
  append_state_text(text, take_copy());
  fs::path target = state_file_path();
  platform::create_private_dirs(target.parent_path());
  if (guard.unusable == target) {
    if (!keep_aside(target)) {
      note_save(guard, target, "the unusable file could not be kept aside");
      return;
    }
    guard.unusable.reset();
  }
  auto saved = platform::write_file_atomically(target, text);
  note_save(guard, target, saved ? std::string() : saved.error());
}

}  // namespace trovik::store
