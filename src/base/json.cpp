#include "base/json.h"

#include <algorithm>
#include <utility>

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
