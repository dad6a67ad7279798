// What NVIDIA's own tool, nvidia-smi, says about its cards: the card query's
// rows, which row belongs to which adapter, and NVIDIA's form of the driver
// version.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "gpu/info.h"

namespace trovik::gpu {

// The arguments of the card query: name, temperature, power, clocks, PCI
// Express link and fan, as CSV without header or units.
std::vector<std::string> nvidia_card_query_args();

// The card row of the next non-blank line of the query's output from
// position `at` on (which moves past it): {"clock", "clockMax", "fan", "name",
// "pcieGen", "pcieGenMax", "pcieWidth", "pcieWidthMax", "power",
// "powerLimit", "temp"}; a figure that is missing, not a number or not
// finite is null.
std::optional<Json> parse_nvidia_smi_row(std::string_view output, size_t& at);

// Every row of the output, in order.
std::vector<Json> parse_nvidia_smi_rows(std::string_view output);

// The row of an NVIDIA adapter: the first with its exact name, else the only
// row when there is exactly one row and one NVIDIA adapter. Null otherwise.
const Json* nvidia_row_for(const GpuAdapter& adapter, const std::vector<GpuAdapter>& adapters,
                           const std::vector<Json>& rows);

// 32.0.15.6094 as NVIDIA writes it (560.94); none for another form.
std::optional<std::string> nvidia_driver_version(std::string_view windows_version);

}  // namespace trovik::gpu
