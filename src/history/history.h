// Minutes and slowdown episodes. (Filled in by the history module.)
#pragma once

namespace trovik {

struct HistoryStore {};

}  // namespace trovik
