// Removing a folder with everything in it on Windows, never through a link.
#pragma once

#include <string_view>

#include "base/result.h"

namespace trovik::platform::win {

// Removes the folder at the path and everything in it, through the folder
// walker. Nothing with a reparse point (a symbolic link, a junction, a mount
// point) is ever entered: it is removed itself and what it leads to stays,
// also when the path itself is one. Done when nothing is left at the path
// (also when nothing was there); else the first failure with the system's
// code.
Result<void> remove_tree(std::string_view path);

}  // namespace trovik::platform::win
