// The names of the temporaries files are written under, and which of them
// killed writers left behind.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/file.h"
#include "platform/process_info.h"
#include "platform/terminate.h"

namespace trovik::platform {

namespace {

// Longer than any one write takes: a temporary untouched for this long is a
// leftover even when its writer's id now belongs to another process.
constexpr auto kStaleAfter = std::chrono::minutes(1);

// Folders and names whose writes left nothing behind. A run writes a handful
// of files; one that writes many (exports to many folders) forgets the
// oldest, which only costs a listing.
constexpr size_t kMostNoted = 64;

struct NotedWrite {
  FolderStamp folder;
  std::string name;
};

struct NotedWrites {
  std::mutex mutex;
  std::vector<NotedWrite> list;  // oldest first
};

NotedWrites& noted_writes() {
  static NotedWrites noted;
  return noted;
}

// The writing process's id in "<prefix>...<pid>.tmp" or
// "<prefix>...<pid>-<n>.tmp" (the id right after the last dot).
std::optional<uint32_t> temporary_writer(std::string_view name, std::string_view prefix) {
  constexpr std::string_view kSuffix = ".tmp";
  if (!name.starts_with(prefix) || !name.ends_with(kSuffix)) return std::nullopt;
  name.remove_suffix(kSuffix.size());
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 < prefix.size()) return std::nullopt;
  std::string_view id = name.substr(dot + 1);
  id = id.substr(0, id.find('-'));
  return parse_whole<uint32_t>(id);
}

}  // namespace

std::string temporary_name(std::string_view name) {
  static std::atomic<uint64_t> counter{0};
  return "." + std::string(name) + "." + std::to_string(current_pid()) + "-" +
         std::to_string(counter++) + ".tmp";
}

// Still being written when its writer runs and it changed within the last
// minute. A link is never a temporary of ours.
bool stale_temporary(std::string_view entry, std::string_view prefix, bool is_link,
                     std::chrono::nanoseconds unchanged_for) {
  auto writer = temporary_writer(entry, prefix);
  if (!writer) return false;
  return is_link || unchanged_for >= kStaleAfter || !process_running(*writer);
}

bool leftovers_possible(const FolderStamp& folder, std::string_view name) {
  NotedWrites& noted = noted_writes();
  std::lock_guard lock(noted.mutex);
  return std::none_of(noted.list.begin(), noted.list.end(),
                      [&](const NotedWrite& w) { return w.folder == folder && w.name == name; });
}

void note_no_leftovers(const FolderStamp& folder, std::string_view name) {
  NotedWrites& noted = noted_writes();
  std::lock_guard lock(noted.mutex);
  std::erase_if(noted.list, [&](const NotedWrite& w) {
    return w.folder.volume == folder.volume && w.folder.id == folder.id && w.name == name;
  });
  if (noted.list.size() >= kMostNoted) noted.list.erase(noted.list.begin());
  noted.list.push_back({folder, std::string(name)});
}

}  // namespace trovik::platform
