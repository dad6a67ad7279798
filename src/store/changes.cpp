#include "store/changes.h"

#include <algorithm>
#include <array>
#include <limits>

#include "base/enum_text.h"

namespace trovik::store {
namespace {

constexpr uint64_t kMaxId = std::numeric_limits<uint64_t>::max();

// Ids grow strictly and look like millisecond stamps. Once the largest id is
// the top of the range (a log edited by hand), no larger one exists: the new
// id is then the highest one still unused, so undo still finds one entry.
uint64_t next_id(const std::vector<Change>& log, uint64_t now) {
  uint64_t largest = 0;
  for (const Change& c : log) largest = std::max(largest, c.id);
  uint64_t clock = now > kMaxId / 1000 ? kMaxId : now * 1000;
  uint64_t base = std::max(largest, clock);
  if (base < kMaxId) return base + 1;
  uint64_t id = kMaxId;
  while (std::any_of(log.begin(), log.end(), [id](const Change& c) { return c.id == id; })) --id;
  return id;
}

}  // namespace

namespace {

constexpr std::array<EnumText<ChangeKind>, 6> kChangeKindTexts{{
    {ChangeKind::end_app, "end_app"},
    {ChangeKind::gpu_pref, "gpu_pref"},
    {ChangeKind::startup, "startup"},
    {ChangeKind::cleanup, "cleanup"},
    {ChangeKind::uninstall, "uninstall"},
    {ChangeKind::recycle, "recycle"},
}};

}  // namespace

std::string_view to_text(ChangeKind kind) { return enum_text(kChangeKindTexts, kind); }

std::optional<ChangeKind> change_kind_from_text(std::string_view text) {
  return enum_from_text(kChangeKindTexts, text);
}

void append_change(std::vector<Change>& log, uint64_t now, std::string kind, std::string title,
                   Json undo) {
  uint64_t id = next_id(log, now);
  log.push_back(Change{id, now, std::move(kind), std::move(title), std::move(undo), false});
  if (log.size() > kMaxChanges) {
    log.erase(log.begin(), log.end() - static_cast<ptrdiff_t>(kMaxChanges));
  }
}

Json change_to_value(const Change& change) {
  return Json{{"id", change.id},       {"ts", change.ts},     {"kind", change.kind},
              {"title", change.title}, {"undo", change.undo}, {"undone", change.undone}};
}

}  // namespace trovik::store
