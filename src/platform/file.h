// A file opened for appending only, as the log uses it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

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
  explicit AppendFile(intptr_t handle) : handle_(handle) {}
  intptr_t handle_;
};

}  // namespace trovik::platform
