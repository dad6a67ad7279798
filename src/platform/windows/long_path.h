// Full paths and the "\\?\" form that lifts the path length limit.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace trovik::platform::win {

// The full path as GetFullPathNameW makes it ("..", ".", "/" and trailing
// dots and blanks resolved); nothing when the system refuses the text.
std::optional<std::wstring> full_path(std::wstring_view path);

// A full path in the "\\?\" form once it is too long for the plain one
// ("\\?\UNC\" for a share); shorter ones and "\\?\" paths stay as they are.
std::wstring extended_path(std::wstring full);

// A full path in the "\\?\" form whatever its length ("\\?\UNC\" for a
// share): names joined to it are taken as they stand, trailing dots and
// blanks and device names included.
std::wstring verbatim_path(std::wstring full);

// The entry a listing named by this full path, in the "\\?\" form: "/" read
// as "\", empty, "." and ".." steps resolved by the text alone (as the system
// resolves them), every name kept as written, so that a name ending in a dot
// or a blank, or a device name, is that entry and not another. A path that
// is not a full one with a drive letter or a share ("C:\x", "\\server\share")
// goes through full_path first; nothing when that refuses it.
std::optional<std::wstring> listed_path(std::wstring_view path);

// The path without a "\\?\" or "\\?\UNC\" prefix, as the user writes it.
std::wstring plain_path(std::wstring path);

}  // namespace trovik::platform::win
