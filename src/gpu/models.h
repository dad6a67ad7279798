// Local AI models: the models a local model server holds, and which model
// sizes fit in a graphics card's memory.
#pragma once

#include <cstdint>
#include <string>

namespace trovik {

// One model a local model server reports as loaded.
struct LocalModel {
  std::string name;
  uint64_t size = 0;       // the whole model, bytes
  uint64_t size_vram = 0;  // the part held in graphics memory, bytes
};

}  // namespace trovik
