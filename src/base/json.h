// JSON conventions of the program: objects keep their keys in ascending byte
// order (nlohmann's default map), 32-bit floats are widened exactly, numbers
// that are not finite become null, outside text enters as lossy UTF-8.
#pragma once

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// An enum never becomes a JSON number by accident: each kind is written as
// its text, so converting one without it does not compile.
#define JSON_DISABLE_ENUM_SERIALIZATION 1
#include <nlohmann/json.hpp>

namespace trovik {

using Json = nlohmann::json;

// A 32-bit float as the double of exactly the same value; null when not finite.
inline Json json_f32(float v) {
  return std::isfinite(v) ? Json(static_cast<double>(v)) : Json(nullptr);
}

inline Json json_f64(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// A member of an object; nothing when missing or when the value is no object.
inline const Json* json_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A text member, or "" when it is missing or of another type.
inline std::string json_text(const Json& object, std::string_view key) {
  const Json* v = json_member(object, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

inline Json text_or_null(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// Text that may not be valid UTF-8 (file names, command lines), with every
// ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Whether the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Compact text of a value; never throws on text (invalid bytes become U+FFFD).
// A prewritten value gives its text back as it stands (moved out of a value
// that is itself moved in).
std::string dump_compact(const Json& value);
std::string dump_compact(Json&& value);

// A whole answer whose compact text is written already (answers too large to
// build as values on every call). It stands only on its own, never inside
// another value.
Json prewritten_json(std::string text);

// Parses outside text whose arrays and objects may nest at most `max_depth`
// levels: anything deeper is left out unbuilt (so that neither building nor
// copying nor freeing the value can exhaust a thread's stack) and `too_deep`
// is set. Discarded when the text is not JSON.
Json parse_json_bounded(std::string_view text, size_t max_depth, bool& too_deep);

// The same, also giving the keys on the way down to the first value that
// nests too deep: one per level above it, the member's key in an object and
// "" in an array.
Json parse_json_bounded(std::string_view text, size_t max_depth, bool& too_deep,
                        std::vector<std::string>& deep_keys);

// The same over text that may not be valid (the page's calls): bytes that
// are not UTF-8, and "\u" escapes of surrogates that are not half of a
// pair, are read as U+FFFD, as every other outside text is, where the
// reader would refuse the whole text.
Json parse_json_bounded_lossy(std::string_view text, size_t max_depth, bool& too_deep,
                              std::vector<std::string>& deep_keys);

// How deep JSON from outside the program (local servers, scripts, release
// documents, saved files) may nest: far more than any real answer needs, far
// less than a thread's stack can copy.
inline constexpr size_t kOutsideJsonDepth = 64;

// Outside text as one whole value, discarded when it is not JSON or nests
// deeper than `max_depth` (`too_deep` then says it was the nesting): an
// answer over the bound is a broken answer, never half of one.
Json parse_outside_json(std::string_view text, bool& too_deep,
                        size_t max_depth = kOutsideJsonDepth);

}  // namespace trovik
