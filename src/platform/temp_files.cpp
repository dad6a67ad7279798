// Files written whole under a temporary name, and the temporaries left
// behind by writers that were killed mid-write.
#include <atomic>
#include <charconv>
#include <chrono>
#include <string>

#include "platform/file.h"
#include "platform/paths.h"
#include "platform/process_info.h"
#include "platform/terminate.h"

namespace trovik::platform {

std::filesystem::path temporary_path(const std::filesystem::path& dir, std::string_view name) {
  static std::atomic<uint64_t> counter{0};
  return dir / utf8_to_path("." + std::string(name) + "." + std::to_string(current_pid()) + "-" +
                            std::to_string(counter++) + ".tmp");
}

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

namespace {

// Longer than any one write takes: a temporary untouched for this long is a
// leftover even when its writer's id now belongs to another process.
constexpr auto kStaleAfter = std::chrono::minutes(1);

// Whether the temporary is still being written: its writer runs and it
// changed within the last minute. A link is never a temporary of ours.
bool being_written(const std::filesystem::directory_entry& entry, uint32_t writer) {
  std::error_code ec;
  if (entry.is_symlink(ec) || !process_running(writer)) return false;
  auto changed = std::filesystem::last_write_time(entry.path(), ec);
  if (ec) return false;
  return std::filesystem::file_time_type::clock::now() - changed < kStaleAfter;
}

}  // namespace

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path dir = path.parent_path();
  const std::string name = path_to_utf8(path.filename());
  remove_stale_temporaries(dir, "." + name + ".");
  const std::filesystem::path temp = temporary_path(dir, name);
  auto saved = write_new_file(temp, bytes);
  if (saved) saved = replace_file(temp, path);
  if (!saved) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return saved;
  }
  sync_folder(dir);
  return {};
}

void remove_stale_temporaries(const std::filesystem::path& dir, std::string_view prefix) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    auto pid = temporary_writer(path_to_utf8(it->path().filename()), prefix);
    if (!pid || being_written(*it, *pid)) continue;
    std::error_code ignored;
    std::filesystem::remove(it->path(), ignored);
  }
}

}  // namespace trovik::platform
