// Files written inside a folder held open: what a swapped folder name (or a
// link put in the place of one above it) comes to stand for does not change
// where they go.
#pragma once

#include <string_view>

#include "base/result.h"

namespace trovik::platform {

// write_file_atomically for the file `name` in the folder held as `dir`.
Result<void> write_file_atomically_at(int dir, std::string_view name, std::string_view bytes,
                                      unsigned mode = 0600);

// remove_stale_temporaries for the folder held as `dir`.
void remove_stale_temporaries_at(int dir, std::string_view prefix);

// A test seam: called between a temporary's write and its move over the
// file, with the folder and the temporary's name, to act as another process
// of the user could meanwhile. Null (the default) for none.
using BeforeReplaceHook = void (*)(int dir, const char* temp);
void set_before_replace_hook(BeforeReplaceHook hook);

}  // namespace trovik::platform
