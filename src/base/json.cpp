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
