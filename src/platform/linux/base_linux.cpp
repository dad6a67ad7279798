// Linux side of the error, environment, path, file and clock helpers.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/linux/config_home.h"
#include "platform/linux/fd.h"
#include "platform/path_text.h"
#include "platform/paths.h"

namespace trovik::platform {

int last_os_error() { return errno; }

std::string os_message(int code) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  std::string msg = text ? text : "";
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r')) msg.pop_back();
  return msg;
}

Result<void> os_result(int code) {
  if (code == 0) return {};
  Error failure = err(os_error_text(code), code == EEXIST ? ErrorCode::exists : ErrorCode::failed);
  failure.os_code = code;
  return failure;
}

std::optional<std::string> get_env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v || !is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

void set_env(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

std::optional<fs::path> home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home == '/') return fs::path(home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir == '/') {
    return fs::path(found->pw_dir);
  }
  return std::nullopt;
}

namespace {

// The process's variables as they are, bytes and all (a folder needs no valid
// text), with the home folder above as USERPROFILE.
std::optional<std::string> folder_var(const std::string& name) {
  if (name == "USERPROFILE") {
    auto home = home_folder();
    return home ? std::optional(home->native()) : std::nullopt;
  }
  const char* value = std::getenv(name.c_str());
  return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

std::optional<fs::path> config_home() {
  const std::string folder = xdg_user_folder(folder_var, "XDG_CONFIG_HOME", ".config");
  if (folder.empty()) return std::nullopt;
  return utf8_to_path(folder);
}

namespace {

// The value of one line of user-dirs.dirs, NAME="$HOME/folder" or
// NAME="/folder", with its backslash escapes undone.
std::optional<fs::path> user_dir_value(std::string_view line, std::string_view name,
                                       const fs::path& home) {
  size_t at = line.find_first_not_of(" \t");
  if (at == std::string_view::npos) return std::nullopt;
  line.remove_prefix(at);
  if (!line.starts_with(name) || !line.substr(name.size()).starts_with("=\"")) return std::nullopt;
  line.remove_prefix(name.size() + 2);
  std::string value;
  for (size_t i = 0; i < line.size() && line[i] != '"'; ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    value += line[i];
  }
  if (value.starts_with("$HOME")) return home / fs::path(value.substr(5)).relative_path();
  if (value.starts_with('/')) return fs::path(value);
  return std::nullopt;
}

std::optional<fs::path> xdg_download_dir() {
  auto home = home_folder();
  auto config = config_home();
  if (!home || !config) return std::nullopt;
  std::ifstream in(*config / "user-dirs.dirs");
  if (!in) {
    // Without the file no folder is named: the home folder's "Downloads",
    // where there is one, is the usual place.
    std::error_code ec;
    fs::path usual = *home / "Downloads";
    if (fs::is_directory(usual, ec)) return usual;
    return std::nullopt;
  }
  std::optional<fs::path> found;
  for (std::string line; std::getline(in, line);) {
    if (auto dir = user_dir_value(line, "XDG_DOWNLOAD_DIR", *home)) found = dir;
  }
  // A folder set to the home folder itself means the user turned it off.
  if (!found || (*found / "").lexically_normal() == (*home / "").lexically_normal()) {
    return std::nullopt;
  }
  return found;
}

}  // namespace

std::optional<fs::path> downloads_dir() { return xdg_download_dir(); }

fs::path fallback_data_parent() {
  const std::string folder = xdg_user_folder(folder_var, "XDG_DATA_HOME", ".local\\share");
  if (!folder.empty()) return utf8_to_path(folder);
  // No home at all: a folder of this user's own, never a shared one.
  return fs::path("/run/user") / std::to_string(getuid());
}

std::string nvidia_smi_fixed_path() { return "/usr/bin/nvidia-smi"; }

std::optional<fs::path> current_exe() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

std::string path_to_utf8(const fs::path& p) { return lossy_utf8(p.native()); }

fs::path utf8_to_path(std::string_view text) { return fs::path(std::string(text)); }

bool create_private_dirs(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return true;
  if (dir.has_parent_path() && dir.parent_path() != dir) create_private_dirs(dir.parent_path());
  if (::mkdir(dir.c_str(), 0700) == 0) return true;
  return errno == EEXIST && fs::is_directory(dir, ec);
}

namespace {

// Checks a folder that exists by now. `tighten` makes an own folder private
// whatever its mode; without it an own folder that others can write into is
// refused.
PrivateFolder check_own_folder(const fs::path& dir, bool tighten) {
  posix::UniqueFd opened(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!opened) {
    // What stands there says why: another user's private folder cannot be
    // opened at all, and a file or pipe is no folder.
    struct stat there {};
    if (::lstat(dir.c_str(), &there) != 0) return PrivateFolder::unmade;
    if (S_ISLNK(there.st_mode)) return PrivateFolder::link;
    if (!S_ISDIR(there.st_mode)) return PrivateFolder::not_folder;
    return there.st_uid != ::geteuid() ? PrivateFolder::foreign : PrivateFolder::unmade;
  }
  const int fd = opened.get();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return PrivateFolder::unmade;
  if (st.st_uid != ::geteuid()) return PrivateFolder::foreign;
  if (!tighten && (st.st_mode & 022) != 0) return PrivateFolder::shared;
  if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) return PrivateFolder::unmade;
  return PrivateFolder::ready;
}

}  // namespace

PrivateFolder make_private_folder(const fs::path& dir) {
  if (dir.has_parent_path() && dir.parent_path() != dir) create_private_dirs(dir.parent_path());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return PrivateFolder::unmade;
  return check_own_folder(dir, true);
}

PrivateFolder private_subfolder(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return PrivateFolder::unmade;
  return check_own_folder(dir, false);
}

struct AppendFile::Owner {
  posix::UniqueFd fd;
};

// A link in the log's place is not followed: the open fails.
std::optional<AppendFile> AppendFile::open(const fs::path& path) {
  posix::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::nullopt;
  return AppendFile(std::make_unique<Owner>(std::move(fd)));
}

AppendFile::AppendFile(std::unique_ptr<Owner> owner) : owner_(std::move(owner)) {}
AppendFile::AppendFile(AppendFile&& other) noexcept = default;
AppendFile& AppendFile::operator=(AppendFile&& other) noexcept = default;
AppendFile::~AppendFile() = default;

bool AppendFile::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(owner_->fd.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

uint64_t system_time_filetime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // 1601-01-01 lies 11,644,473,600 s before 1970-01-01.
  constexpr int64_t kEpochDiff = 11644473600LL;
  int64_t secs = static_cast<int64_t>(ts.tv_sec) + kEpochDiff;
  if (secs < 0) return 0;
  return static_cast<uint64_t>(secs) * 10'000'000ULL + static_cast<uint64_t>(ts.tv_nsec) / 100;
}

uint64_t monotonic_millis() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1'000'000;
}

}  // namespace trovik::platform
