// What every graphics check shares, worked out once before the first check.
// Private to the checks' sources.
#pragma once

#include <vector>

#include "gpu/checks.h"

namespace trovik::gpu {

struct CheckContext {
  const GpuCheckInputs& in;
  const GpuAdapter* main = nullptr;     // main_gpu of the adapters
  std::vector<const GpuAdapter*> real;  // the adapters that are not virtual
  GpuVendor vendor = GpuVendor::other;  // main's, "other" without one
  bool two_chips = false;               // real holds a built-in and a discrete chip
  const logic::AppGroup* focus = nullptr;
};

// An adapter's name as the checks print it.
std::string adapter_text(const GpuAdapter& adapter);

// Checks 10 to 16: video encoding and decoding, creative apps, local AI
// models, CUDA, WSL and Docker.
void add_creating_checks(const CheckContext& context, std::vector<GpuIssue>& issues);

}  // namespace trovik::gpu
