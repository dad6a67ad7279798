#include "base/json.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/hex.h"
#include "base/utf8.h"

namespace trovik {

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    size_t len = utf8_sequence_length(bytes, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      i += utf8_maximal_subpart(bytes, i);
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    size_t len = utf8_sequence_length(bytes, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

namespace {
// The one member of a prewritten value: a name no answer uses.
const std::string kPrewritten("\0prewritten", 11);
}  // namespace

std::string dump_compact(const Json& value) {
  if (value.is_object() && value.size() == 1) {
    if (auto it = value.find(kPrewritten); it != value.end() && it->is_string()) {
      return it->get<std::string>();
    }
  }
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json parse_json_bounded(std::string_view text, size_t max_depth, bool& too_deep) {
  std::vector<std::string> unused;
  return parse_json_bounded(text, max_depth, too_deep, unused);
}

Json parse_json_bounded(std::string_view text, size_t max_depth, bool& too_deep,
                        std::vector<std::string>& deep_keys) {
  too_deep = false;
  deep_keys.clear();
  // The current key of each open array or object ("" for an array), by its
  // depth; only levels up to the bound are ever kept.
  std::vector<std::string> keys;
  // The reader itself keeps its nesting on the heap; the callback sees each
  // array or object as it opens or closes at the depth of its parent, and a
  // key at the depth of its object.
  auto keep = [&](int at, Json::parse_event_t event, Json& parsed) {
    using Event = Json::parse_event_t;
    const auto depth = static_cast<size_t>(at);
    const bool opens = event == Event::object_start || event == Event::array_start;
    if (event == Event::key && depth >= 1 && depth <= keys.size()) {
      keys[depth - 1] = parsed.is_string() ? parsed.get<std::string>() : std::string();
    } else if ((event == Event::object_end || event == Event::array_end) && depth < keys.size()) {
      keys.resize(depth);
    }
    if (!opens) return true;
    if (depth < max_depth) {
      keys.resize(depth + 1);
      keys[depth].clear();
      return true;
    }
    if (!too_deep)
      deep_keys.assign(keys.begin(),
                       keys.begin() + static_cast<std::ptrdiff_t>(std::min(depth, keys.size())));
    too_deep = true;
    return false;
  };
  return Json::parse(text, keep, false);
}

namespace {

constexpr std::string_view kReplacementEscape = "\\ufffd";

// The value of the four hex digits of a "\u" escape at `at` (its backslash),
// or -1 when there are not four.
long escape_value(std::string_view text, size_t at) {
  if (at + 6 > text.size() || text[at + 1] != 'u') return -1;
  long value = 0;
  for (size_t i = at + 2; i < at + 6; ++i) {
    const int digit = hex_digit(text[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

bool is_high_surrogate(long v) { return v >= 0xD800 && v <= 0xDBFF; }
bool is_low_surrogate(long v) { return v >= 0xDC00 && v <= 0xDFFF; }

// The text with every "\u" escape of a surrogate that is not half of a pair
// written as "\ufffd"; nothing when there is none. Only escapes inside
// strings are looked at.
std::optional<std::string> lone_surrogates_replaced(std::string_view text) {
  std::optional<std::string> out;
  size_t copied = 0;  // text before this is in `out` already
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') in_string = !in_string;
    if (!in_string || c != '\\') continue;
    const long unit = escape_value(text, i);
    if (unit < 0) {
      ++i;  // the escaped character, whatever it is
      continue;
    }
    size_t length = 6;
    bool lone = is_low_surrogate(unit);
    if (is_high_surrogate(unit)) {
      lone = !is_low_surrogate(escape_value(text, i + 6));
      if (!lone) length = 12;
    }
    if (lone) {
      if (!out) out.emplace();
      out->append(text.substr(copied, i - copied));
      out->append(kReplacementEscape);
      copied = i + length;
    }
    i += length - 1;
  }
  if (out) out->append(text.substr(copied));
  return out;
}

}  // namespace

Json parse_json_bounded_lossy(std::string_view text, size_t max_depth, bool& too_deep,
                              std::vector<std::string>& deep_keys) {
  std::optional<std::string> valid;
  if (!is_valid_utf8(text)) valid = lossy_utf8(text);
  if (auto replaced = lone_surrogates_replaced(valid ? *valid : text)) valid = std::move(replaced);
  return parse_json_bounded(valid ? std::string_view(*valid) : text, max_depth, too_deep,
                            deep_keys);
}

Json parse_outside_json(std::string_view text, bool& too_deep, size_t max_depth) {
  Json value = parse_json_bounded(text, max_depth, too_deep);
  if (too_deep) return Json(Json::value_t::discarded);
  return value;
}

std::string dump_compact(Json&& value) {
  if (value.is_object() && value.size() == 1) {
    if (auto it = value.find(kPrewritten); it != value.end() && it->is_string()) {
      return std::move(it->get_ref<std::string&>());
    }
  }
  return dump_compact(std::as_const(value));
}

Json prewritten_json(std::string text) {
  Json out = Json::object();
  out.emplace(kPrewritten, std::move(text));
  return out;
}

}  // namespace trovik
