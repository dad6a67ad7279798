// The programs the PC tools start: showing a file or folder, opening a link,
// starting a Windows tool or settings page, editing a text file, and Windows
// PowerShell. Each gives an argument list; nothing the page sends is ever
// read again by a shell. Windows programs are started by their absolute path
// in the Windows or system folder.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/child.h"

namespace trovik::platform {

// Shows a file or folder in the file manager; with select, the folder that
// holds it (Windows selects the item there). The path holds no double quote.
// Windows: explorer.exe with `"<path>"` or `/select,"<path>"` as its command
// line (explorer reads it itself; "/" in the path becomes "\", so no part of
// it reads as a switch). Linux: xdg-open with a file:// address.
ChildCommand show_path_command(std::string_view path, bool select);

// Opens a link (already checked: no quote, blank or control character) in
// the default program. Windows: explorer.exe with the link in double quotes;
// Linux: xdg-open with the link.
ChildCommand open_link_command(std::string_view url);

// Windows: cmd.exe with "/c", "start", "" (the window title), the target and
// the extra arguments. Linux: the desktop's opener for the one tool it has a
// place for (the Recycle Bin: "trash:///"), given kOpenerTimeLimitMs; for
// every other, the reason the Windows tool cannot open.
Result<ChildCommand> start_tool_command(std::string_view target,
                                        std::span<const std::string> extra);

// Linux: how long the opener of a place may take. A desktop with a file
// manager hands the place on within a moment; an opener that finds none tries
// every browser it knows, one after the other, for many seconds.
inline constexpr uint32_t kOpenerTimeLimitMs = 5000;

// What the user is told when a tool's opener failed or ran out of time, where
// its own output is not for the user: on Linux that is the errors of every
// program the opener tried, so one sentence says it ("Couldn't open the
// Trash: no file manager is set up to show it."). Windows: nothing (cmd's
// own error line is shown).
std::optional<std::string> opener_failure_text(std::string_view target);

// What the user is told when the program that shows files and folders
// (show_path_command) or opens links (open_link_command) cannot be started:
// on Linux the opener belongs to the desktop's set-up, and a system without
// one is told in a sentence ("Couldn't open it: no file manager is set up to
// show it."). Windows: nothing (the system's text is shown).
enum class OpenerUse { path, link };
std::optional<std::string> opener_missing_text(OpenerUse use);

// What a tool's target is called in messages: the target itself on Windows;
// on Linux the place the desktop opens in its stead ("the Trash").
std::string tool_name(std::string_view target);

// Windows: notepad.exe with the path as its one argument. Elsewhere the
// reason Notepad cannot open.
Result<ChildCommand> edit_text_command(std::string_view path);

// Windows PowerShell 5.1 by its absolute path in the system folder, so that
// no program of that name on PATH is started in its place. Linux: the bare
// name "powershell.exe", found on PATH (a stand-in that tests put there).
std::string powershell_program();

// Whether PowerShell belongs to this system. Elsewhere what needs it is simply
// not there, and the user is told so rather than why a stand-in failed.
#ifdef _WIN32
inline constexpr bool kSystemHasPowerShell = true;
#else
inline constexpr bool kSystemHasPowerShell = false;
#endif

// How a command starts a program: with wait, it runs to its end and its
// output comes back; without, it is only started (the output is empty).
using Launcher = std::function<Result<ChildOutput>(const ChildCommand& cmd, bool wait)>;

// run_child or start_child.
Result<ChildOutput> launch(const ChildCommand& cmd, bool wait);

}  // namespace trovik::platform
