#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "platform/autostart.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/paths.h"

namespace trovik::platform {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> config_home() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') return fs::path(xdg);
  if (const char* home = std::getenv("HOME"); home && *home == '/')
    return fs::path(home) / ".config";
  return std::nullopt;
}

// The path as one quoted argument of the Exec key: the quoting escapes of
// the key, then the escapes every string value has (a backslash doubled),
// and a literal percent sign doubled so it is no field code. Control
// characters have no form there.
std::optional<std::string> exec_argument(std::string_view path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    if (c == '"' || c == '`' || c == '$') quoted += "\\\\";  // \" after the string unescape
    if (c == '\\') quoted += "\\\\\\";                       // \\ after the string unescape
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

std::optional<fs::path> autostart_entry_path() {
  auto config = config_home();
  if (!config) return std::nullopt;
  return *config / "autostart" / "trovik.desktop";
}

std::string autostart_entry_text(const fs::path& exe) {
  auto argument = exec_argument(path_to_utf8(exe));
  if (!argument) return {};
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Trovik\n"
         "Comment=Finds out what slows the PC down\n"
         "Exec=" +
         *argument +
         " --minimized\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Result<void> set_autostart_entry(const std::optional<fs::path>& exe) {
  auto entry = autostart_entry_path();
  if (!entry) return os_result(ENOENT);
  if (!exe) {
    std::error_code ec;
    fs::remove(*entry, ec);
    return os_result(ec.value());
  }
  std::string text = autostart_entry_text(*exe);
  if (text.empty()) return os_result(EINVAL);
  if (!create_private_dirs(entry->parent_path())) return os_result(errno ? errno : EACCES);
  fs::path temporary =
      entry->parent_path() / (".trovik.desktop." + std::to_string(::getpid()) + ".tmp");
  if (auto written = write_new_file(temporary, text); !written) return written;
  auto moved = replace_file(temporary, *entry);
  if (!moved) {
    std::error_code ec;
    fs::remove(temporary, ec);
  }
  return moved;
}

}  // namespace trovik::platform
