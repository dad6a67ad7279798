/*
 * Reads a model server's reply into a list of loaded models, and works out separately which model
 * sizes fit a card's memory. A reply passes through model_server_reply_body, models_in_body and
 * model_from; a reply that can't be read becomes a null body, which the next step turns into an
 * empty list.
 */
#include "gpu/models.h"

#include <cmath>

#include "core/log.h"

namespace trovik::gpu {
namespace {

constexpr double kGiBytes = 1073741824.0;
constexpr double kReservedGiB = 0.5;  // the desktop and the driver's own share
constexpr double kOverheadGiB = 1;    // context and working buffers

struct Size {
  std::string_view label;
  double params;
};

constexpr std::array<Size, 6> kSizes = {{{"1B", 1},
                                         {"3\u20134B", 4},
                                         {"7\u20138B", 8},
                                         {"12\u201314B", 14},
                                         {"24\u201332B", 32},
                                         {"70B", 70}}};

// Returns the number as it stands, without scaling. A missing key, a negative number, a fraction
// or a string gives 0.
uint64_t whole_gib(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return 0;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  if (it->is_number_integer() && it->get<int64_t>() >= 0)
    return static_cast<uint64_t>(it->get<int64_t>());
  return 0;
}

// An element that is not an object gives a blank model, so the list keeps one entry per element.
LocalModel model_from(const Json& e) {
  LocalModel m;
  if (!e.is_object()) return m;
  auto name = e.find("name");
  if (name != e.end() && name->is_string()) m.name = name->get<std::string>();
  m.size = whole_gib(e, "size");
  m.size_vram = whole_gib(e, "size_vram");
  auto until = e.find("expires_at");
  if (until != e.end() && until->is_string()) m.until = until->get<std::string>();
  return m;
}

}  // namespace

ModelFit model_fit(uint64_t vram) {
  ModelFit fit;
  fit.vram = vram;
  // An 8 GiB card leaves 7.5; one with less than the reserve gives 0 instead of a negative figure.
  const double usable = std::max(0.0, static_cast<double>(vram) / kGiBytes - kReservedGiB);
  for (size_t i = 0; i < kSizes.size(); ++i) {
    const double b = kSizes[i].params;
    // The factors are GiB per billion parameters. With 7.5 usable, the 8B row needs 5.8 at q4,
    // 9.56 at q8 and 17 at fp16, so just q4 fits.
    fit.rows[i] = {kSizes[i].label, b, usable >= 0.6 * b + kOverheadGiB,
                   usable >= 1.07 * b + kOverheadGiB, usable >= 2 * b + kOverheadGiB};
  }
  // The q4 test solved for the parameters, rounded down so the figure doesn't promise more than
  // fits: (7.5 - 1) / 0.6 = 10.83 gives 10.8.
  fit.max_q4 = std::floor(std::max(0.0, (usable - kOverheadGiB) / 0.6) * 10) / 10;
  return fit;
}

Json model_fit_to_value(const ModelFit& fit) {
  Json rows = Json::array();
  for (const ModelFitRow& r : fit.rows) {
    rows.push_back(Json{
        {"fp16", r.fp16}, {"label", r.label}, {"params", r.params}, {"q4", r.q4}, {"q8", r.q8}});
  }
  return Json{{"max_q4", json_f64(fit.max_q4)}, {"rows", std::move(rows)}, {"vram", fit.vram}};
}

Json local_model_to_value(const LocalModel& m) {
  return Json{{"name", lossy_utf8(m.name)}, {"size", m.size}, {"vram", m.size_vram}};
}

Json model_server_reply_body(std::string_view reply) {
  // Covers the headers too: one invalid byte there rejects the whole reply.
  if (!is_valid_utf8(reply)) return nullptr;
  const size_t blank = reply.find("\r\n\r\n");
  if (blank == std::string_view::npos) return nullptr;
  bool too_deep = false;
  Json body = parse_outside_json(reply.substr(blank + 4), too_deep);
  if (too_deep) core::log_too_deep_json("a local model server");
  return body;
}

std::vector<LocalModel> models_in_body(const Json& body) {
  std::vector<LocalModel> models;
  if (!body.is_object()) return models;
  auto list = body.find("models");
  if (list == body.end() || !list->is_array()) return models;
  for (const Json& e : *list) models.push_back(model_from(e));
  return models;
}

std::vector<LocalModel> parse_model_server_reply(std::string_view reply) {
  return models_in_body(model_server_reply_body(reply));
}

}  // namespace trovik::gpu
