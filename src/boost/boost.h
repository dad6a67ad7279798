// Game boost. (Filled in by the boost module.)
#pragma once

namespace trovik {

struct BoostState {};

}  // namespace trovik
