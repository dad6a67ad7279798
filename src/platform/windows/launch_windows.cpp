// Windows: Explorer, cmd's start, Notepad and PowerShell, each from its own
// folder by absolute path, so that no program of the same name elsewhere on
// PATH (or in the working folder) is started in its place.
#include <windows.h>

#include <algorithm>

#include "platform/launch.h"
#include "platform/windows/wide.h"
#include "platform/windows_rules.h"

namespace trovik::platform {
namespace {

using FolderQuery = UINT(WINAPI*)(LPWSTR, UINT);

std::string folder_of(FolderQuery query) {
  wchar_t buf[MAX_PATH + 1];
  UINT n = query(buf, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return "C:\\Windows";
  std::wstring dir(buf, n);
  while (!dir.empty() && dir.back() == L'\\') dir.pop_back();
  return win::from_wide(dir);
}

// The Windows folder shared by every user (explorer.exe lives there).
std::string windows_program(std::string_view file) {
  return folder_of(GetSystemWindowsDirectoryW) + "\\" + std::string(file);
}

// The system folder (System32 for this 64-bit program).
std::string system_program(std::string_view file) {
  return folder_of(GetSystemDirectoryW) + "\\" + std::string(file);
}

// A program the user sees: the system's error boxes are its to show, not
// hidden as they are for this program.
ChildCommand user_program(std::string program, std::vector<std::string> args = {}) {
  ChildCommand cmd{std::move(program), std::move(args), {}};
  cmd.default_error_mode = true;
  return cmd;
}

}  // namespace

ChildCommand show_path_command(std::string_view path, bool select) {
  std::string target(path);
  std::replace(target.begin(), target.end(), '/', '\\');
  ChildCommand cmd = user_program(windows_program("explorer.exe"));
  cmd.raw_args = std::string(select ? "/select," : "") + "\"" + target + "\"";
  return cmd;
}

ChildCommand open_link_command(std::string_view url) {
  ChildCommand cmd = user_program(windows_program("explorer.exe"));
  // Quoted, so that Explorer reads a comma in the link as part of it.
  cmd.raw_args = "\"" + std::string(url) + "\"";
  return cmd;
}

Result<ChildCommand> start_tool_command(std::string_view target,
                                        std::span<const std::string> extra) {
  // cmd.exe passes its error mode on to the tool it starts.
  ChildCommand cmd =
      user_program(system_program("cmd.exe"), {"/c", "start", "", std::string(target)});
  cmd.args.insert(cmd.args.end(), extra.begin(), extra.end());
  return cmd;
}

Result<ChildCommand> edit_text_command(std::string_view path) {
  return user_program(system_program("notepad.exe"), {std::string(path)});
}

std::string powershell_program() { return powershell_in(folder_of(GetSystemDirectoryW)); }

}  // namespace trovik::platform
