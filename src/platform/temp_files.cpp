// Temporaries left behind by writers that were killed mid-write.
#include <charconv>

#include "platform/file.h"
#include "platform/paths.h"
#include "platform/terminate.h"

namespace trovik::platform {

std::optional<uint32_t> temporary_writer(std::string_view name, std::string_view prefix) {
  constexpr std::string_view kSuffix = ".tmp";
  if (!name.starts_with(prefix) || !name.ends_with(kSuffix)) return std::nullopt;
  name.remove_suffix(kSuffix.size());
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 < prefix.size()) return std::nullopt;
  std::string_view id = name.substr(dot + 1);
  id = id.substr(0, id.find('-'));
  uint32_t pid = 0;
  auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), pid);
  if (ec != std::errc() || end != id.data() + id.size() || id.empty()) return std::nullopt;
  return pid;
}

void remove_stale_temporaries(const std::filesystem::path& dir, std::string_view prefix) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    auto pid = temporary_writer(path_to_utf8(it->path().filename()), prefix);
    if (!pid || process_running(*pid)) continue;
    std::error_code ignored;
    std::filesystem::remove(it->path(), ignored);
  }
}

}  // namespace trovik::platform
