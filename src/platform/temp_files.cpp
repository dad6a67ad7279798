// The names of the temporaries files are written under, and which of them
// killed writers left behind.
#include <atomic>
#include <string>

#include "base/text.h"
#include "platform/file.h"
#include "platform/process_info.h"
#include "platform/terminate.h"

namespace trovik::platform {

namespace {

// Longer than any one write takes: a temporary untouched for this long is a
// leftover even when its writer's id now belongs to another process.
constexpr auto kStaleAfter = std::chrono::minutes(1);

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

}  // namespace trovik::platform
