// Friendly app names and short notes on common heavy processes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace trovik::logic {

// Advice about one common heavy process: what it is, what to do, and whether
// its activity usually ends by itself.
struct ProcessNote {
  std::string_view what;
  std::string_view tip;
  bool transient = false;
};

// The friendly name for an exe stem (exact, case-sensitive look-up).
std::optional<std::string_view> friendly_app_name(std::string_view stem);

// A process or file name for people: its friendly name, else the name with
// every trailing ".exe" and then every trailing ".EXE" removed.
std::string display_name(std::string_view name);

// The note for an exe stem (exact look-up).
std::optional<ProcessNote> process_note(std::string_view stem);

}  // namespace trovik::logic
