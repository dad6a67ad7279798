#include "commands/undo.h"

#include <optional>
#include <string>
#include <utility>

#include "app_state.h"
#include "commands/graphics.h"
#include "commands/startup_items.h"
#include "store/changes.h"

namespace trovik::commands {
namespace {

struct Entry {
  std::string kind;
  Json undo;
  bool undone = false;
};

std::optional<Entry> find_entry(const AppState& state, uint64_t id) {
  auto changes = state.changes->lock();
  for (const store::Change& change : *changes) {
    if (change.id == id) return Entry{change.kind, change.undo, change.undone};
  }
  return std::nullopt;
}

void mark_undone(const AppState& state, uint64_t id) {
  {
    auto changes = state.changes->lock();
    for (store::Change& change : *changes) {
      if (change.id == id) {
        change.undone = true;
        break;
      }
    }
  }
  save_state(state);
}

// A flag of the undo value, on when missing or of another type.
bool flag_of(const Json& undo, const char* key) {
  auto it = undo.is_object() ? undo.find(key) : undo.end();
  return it != undo.end() && it->is_boolean() ? it->get<bool>() : true;
}

// A whole number that is not negative, taken by its low 32 bits; else 0.
uint32_t pref_of(const Json& undo) {
  auto it = undo.is_object() ? undo.find("pref") : undo.end();
  if (it == undo.end() || !it->is_number_unsigned()) return 0;
  return static_cast<uint32_t>(it->get<uint64_t>() & 0xffffffffu);
}

Json replay_gpu_pref(const Json& undo, const GpuPrefWriter& write_pref) {
  store::RegStatus written = write_pref(json_text(undo, "exe"), pref_of(undo));
  if (written) return Json{{"ok", true}};
  return Json{{"error", gpu_pref_failure_text(written.failure())}, {"ok", false}};
}

Result<Json> replay_startup(const AppState& state, const Json& undo) {
  std::string root = json_text(undo, "root");
  std::string sub = json_text(undo, "sub");
  std::string name = json_text(undo, "name");
  bool enable = flag_of(undo, "enable");
  return toggle_startup_or_elevate(state, root, sub, name, enable);
}

}  // namespace

Result<Json> undo_change(const AppState& state, uint64_t id, const GpuPrefWriter& write_pref) {
  auto turn = state.undo_turn->lock();
  auto entry = find_entry(state, id);
  if (!entry) return err("That change isn't in the list any more.");
  if (entry->undone) return err("That change was already undone.");
  Result<Json> result = err("This one can't be undone from here.");
  const std::optional<store::ChangeKind> kind = store::change_kind_from_text(entry->kind);
  if (kind == store::ChangeKind::gpu_pref) {
    result = replay_gpu_pref(entry->undo, write_pref);
  } else if (kind == store::ChangeKind::startup) {
    result = replay_startup(state, entry->undo);
  }
  if (result && result->value("ok", Json()) == true) mark_undone(state, id);
  return result;
}

}  // namespace trovik::commands
