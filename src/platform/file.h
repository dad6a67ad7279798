// Files as the log and the written-whole files use them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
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

// Creates or truncates the file, writes every byte and flushes them to the
// disk (so that a replace_file after it never leaves an empty file behind a
// crash of the machine); 0 or the OS error code.
int write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// Creates the file only when nothing of that name exists (a link counts),
// private to the user, and writes every byte; 0 or the OS error code. A file
// that could not be written whole is removed again.
int write_new_file(const std::filesystem::path& path, std::string_view bytes);

// Whether an error code of write_new_file means that the name was taken.
bool is_exists_error(int code);

// Moves `from` over `to` in one step, replacing it; 0 or the OS error code.
int replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves `from` to `to` unless `to` exists; 0 or the OS error code.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace trovik::platform
