// Windows lists listening sockets to the "devtools" script, which reads them
// with the rest of the developer data in one PowerShell run.
#include "platform/listening.h"

namespace trovik::platform {

std::optional<std::vector<ListeningSocket>> listening_sockets() { return std::nullopt; }

}  // namespace trovik::platform
