// Local AI models: the models a local model server holds, and which model
// sizes fit in a graphics card's memory.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace trovik::gpu {

// One model a local model server reports as loaded.
struct LocalModel {
  std::string name;
  uint64_t size = 0;       // the whole model, bytes
  uint64_t size_vram = 0;  // the part held in graphics memory, bytes
  std::string until;       // when the server unloads it, as the server writes the time
};

// Whether a model of `params` billion parameters fits with 4-, 8- or 16-bit
// weights.
struct ModelFitRow {
  std::string_view label;
  double params = 0;
  bool q4 = false;
  bool q8 = false;
  bool fp16 = false;
};

struct ModelFit {
  std::array<ModelFitRow, 6> rows;
  double max_q4 = 0;  // billions of parameters, one decimal, that fit at 4 bits
  uint64_t vram = 0;
};

ModelFit model_fit(uint64_t vram);

// {"max_q4", "rows": [{"fp16", "label", "params", "q4", "q8"}...], "vram"}.
Json model_fit_to_value(const ModelFit& fit);

// {"name", "size", "vram"}.
Json local_model_to_value(const LocalModel& model);

// The loaded models of a reply of the server's "ps" request: the body after
// the first blank line, read as JSON. Anything else gives none.
std::vector<LocalModel> parse_model_server_reply(std::string_view reply);

// The body of a reply (after the first blank line) read as JSON; null when
// the reply is not valid UTF-8, has no blank line or its body is not JSON.
Json model_server_reply_body(std::string_view reply);

// One model per element of the body's "models" list; none without one.
std::vector<LocalModel> models_in_body(const Json& body);

}  // namespace trovik::gpu
