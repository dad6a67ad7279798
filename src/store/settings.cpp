/*
 * Defines the shared sampling period, which starts at three seconds.
 */
#include "store/settings.h"

namespace trovik::store {

std::atomic<uint64_t> sample_interval_ms{3000};

}  // namespace trovik::store
