#include "commands/undo.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app_state.h"
#include "commands/graphics.h"
#include "commands/startup_items.h"
#include "platform/autostart.h"
#include "platform/registry.h"
#include "store/changes.h"

namespace trovik::commands {
namespace {

struct Entry {
  std::string kind;
  Json undo;
  bool undone = false;
  bool replaced = false;  // a later change of the same item is in effect
};

// How the place that keeps an item tells two of its names apart.
enum class NameRule {
  // Registry key and value names (a graphics preference's program path, a
  // startup item's root, key and value name): without case, as the registry
  // and its stand-in compare them (same_registry_name).
  registry,
  // The autostart entries of Linux desktops: file names, told apart by case.
  file_name,
};

// What an undo value changed: the program of a graphics preference (a
// registry value's name), the location of a startup item; nothing for kinds
// that cannot be undone.
struct Item {
  std::vector<std::string> names;
  NameRule rule = NameRule::registry;
};
std::optional<Item> changed_item(const store::Change& change) {
  const std::optional<store::ChangeKind> kind = store::change_kind_from_text(change.kind);
  if (kind == store::ChangeKind::gpu_pref) {
    return Item{{json_text(change.undo, "exe")}, NameRule::registry};
  }
  if (kind == store::ChangeKind::startup) {
    std::string root = json_text(change.undo, "root");
    const NameRule rule =
        root == platform::kAutostartRoot ? NameRule::file_name : NameRule::registry;
    return Item{{std::move(root), json_text(change.undo, "sub"), json_text(change.undo, "name")},
                rule};
  }
  return std::nullopt;
}

// Compared as the place that keeps them does: a preference set for
// "C:\g\Other.exe" and one for "c:\g\other.exe" are one registry value, and
// so are "Foo" and "foo" under a Run key, on Windows and in the registry's
// stand-in elsewhere.
bool same_item(const Item& a, const Item& b) {
  if (a.rule != b.rule) return false;
  return std::equal(a.names.begin(), a.names.end(), b.names.begin(), b.names.end(),
                    [&](const std::string& x, const std::string& y) {
                      return a.rule == NameRule::registry ? platform::same_registry_name(x, y)
                                                          : x == y;
                    });
}

std::optional<Entry> find_entry(const AppState& state, uint64_t id) {
  auto changes = state.changes->lock();
  for (size_t i = 0; i < changes->size(); ++i) {
    const store::Change& change = (*changes)[i];
    if (change.id != id) continue;
    return Entry{change.kind, change.undo, change.undone, replaced_changes(*changes)[i]};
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
  // An entry the switch gave a Hidden key gets it taken away again.
  auto drop = undo.is_object() ? undo.find("drop_hidden") : undo.end();
  bool drop_hidden = drop != undo.end() && *drop == true;
  return toggle_startup_or_elevate(state, root, sub, name, enable, drop_hidden);
}

}  // namespace

std::vector<bool> replaced_changes(const std::vector<store::Change>& log) {
  std::vector<std::optional<Item>> items;
  items.reserve(log.size());
  for (const store::Change& change : log) items.push_back(changed_item(change));
  std::vector<bool> replaced(log.size(), false);
  for (size_t i = 0; i < log.size(); ++i) {
    if (!items[i]) continue;
    for (size_t later = i + 1; later < log.size() && !replaced[i]; ++later) {
      replaced[i] = !log[later].undone && log[later].kind == log[i].kind && items[later] &&
                    same_item(*items[later], *items[i]);
    }
  }
  return replaced;
}

Result<Json> undo_change(const AppState& state, uint64_t id, const GpuPrefWriter& write_pref) {
  auto turn = state.undo_turn->lock();
  auto entry = find_entry(state, id);
  if (!entry) return err("That change isn't in the list any more.");
  if (entry->undone) return err("That change was already undone.");
  if (entry->replaced) return err(std::string(kReplacedChange));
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
