// The monitor state. (Filled in by the monitoring engine.)
#pragma once

namespace trovik {

struct MonitorState {};

}  // namespace trovik
