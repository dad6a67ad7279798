// Linux: the desktop's own opener for files, links and the Trash; the other
// Windows tools do not exist here.

#include <filesystem>

#include "base/hex.h"
#include "platform/launch.h"

namespace trovik::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOpener = "xdg-open";
constexpr std::string_view kNoWindowsTools = "it's a Windows tool, and this system has none.";

// The Windows tools that have a place of the desktop's own here: the target,
// the address the opener opens and its name in messages.
struct DesktopPlace {
  std::string_view target;
  std::string_view address;
  std::string_view name;
};
constexpr DesktopPlace kDesktopPlaces[] = {{"shell:RecycleBinFolder", "trash:///", "the Trash"}};

const DesktopPlace* desktop_place(std::string_view target) {
  for (const DesktopPlace& place : kDesktopPlaces) {
    if (place.target == target) return &place;
  }
  return nullptr;
}

// "file://" and the absolute path with every other byte percent-encoded: the
// address never starts with "-" and carries no blank, quote or line break.
std::string file_address(const std::string& absolute) {
  return "file://" + percent_encoded(absolute);
}

// A relative path is taken from the program's working folder, as Windows'
// Explorer would; with select, the folder that holds the item.
std::string target_folder(std::string_view path, bool select) {
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(std::string(path)), ec);
  if (ec) p = fs::path("/") / std::string(path);
  p = p.lexically_normal();
  if (select) {
    std::string text = p.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    p = fs::path(text).parent_path();
  }
  std::string text = p.string();
  return text.empty() ? std::string("/") : text;
}

}  // namespace

ChildCommand show_path_command(std::string_view path, bool select) {
  return {std::string(kOpener), {file_address(target_folder(path, select))}, {}};
}

ChildCommand open_link_command(std::string_view url) {
  return {std::string(kOpener), {std::string(url)}, {}};
}

Result<ChildCommand> start_tool_command(std::string_view target, std::span<const std::string>) {
  const DesktopPlace* place = desktop_place(target);
  if (!place) return err(std::string(kNoWindowsTools));
  ChildCommand cmd{std::string(kOpener), {std::string(place->address)}, {}};
  cmd.time_limit_ms = kOpenerTimeLimitMs;
  return cmd;
}

std::optional<std::string> opener_failure_text(std::string_view target) {
  return "Couldn't open " + tool_name(target) + ": no file manager is set up to show it.";
}

std::optional<std::string> opener_missing_text(OpenerUse use) {
  if (use == OpenerUse::link) return "Couldn't open the link: no program is set up to open links.";
  return "Couldn't open it: no file manager is set up to show it.";
}

std::string tool_name(std::string_view target) {
  const DesktopPlace* place = desktop_place(target);
  return std::string(place ? place->name : target);
}

Result<ChildCommand> edit_text_command(std::string_view) {
  return err(std::string(kNoWindowsTools));
}

std::string powershell_program() { return "powershell.exe"; }

}  // namespace trovik::platform
