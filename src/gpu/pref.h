// Per-app graphics preference: the value Windows keeps per program path, in
// the same format its own Graphics settings page writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace trovik::gpu {

inline constexpr std::string_view kGpuPrefKey = "Software\\Microsoft\\DirectX\\UserGpuPreferences";
inline constexpr uint32_t kMaxGpuPref = 2;

// How a change title names the choice: 0 let Windows decide, 1 the
// power-saving chip, 2 the graphics card.
std::string_view gpu_pref_words(uint32_t pref);

// The number of the first "GpuPreference=" part of a value; 0 when it has
// none or it is not a 32-bit number.
uint32_t gpu_pref_in(std::string_view value);

// The next part of the value from position `at` on (which moves past it)
// that is kept when the preference is written: trimmed, not empty, not a
// "GpuPreference=" part.
std::optional<std::string_view> next_other_pref_part(std::string_view value, size_t& at);

// "GpuPreference={pref};" and then every other part, each followed by ";".
std::string gpu_pref_value(std::string_view current, uint32_t pref);

}  // namespace trovik::gpu
