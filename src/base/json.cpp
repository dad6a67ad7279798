#include "base/json.h"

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
  too_deep = false;
  // The reader itself keeps its nesting on the heap; the callback sees each
  // array or object as it opens, at the depth of its parent.
  auto keep = [&](int depth, Json::parse_event_t event, Json&) {
    bool opens =
        event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
    if (!opens || static_cast<size_t>(depth) < max_depth) return true;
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
