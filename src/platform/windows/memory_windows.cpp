#include <malloc.h>

#include "platform/memory.h"

namespace trovik::platform {

void tune_allocator() {}

void give_back_free_memory() { (void)_heapmin(); }

}  // namespace trovik::platform
