// The texts of scripts/*.ps1, embedded by the build (the generated source is
// made by cmake/scripts.cmake).
#pragma once

#include <cstddef>
#include <string_view>

namespace trovik::winps {

struct EmbeddedScript {
  std::string_view name;  // the file name without ".ps1"
  std::string_view text;
};

// In file-name order; one empty entry ends the list.
extern const EmbeddedScript kEmbeddedScripts[];
extern const size_t kEmbeddedScriptCount;

}  // namespace trovik::winps
