/*
 * Returns unused heap memory through `_heapmin`; the other two hooks do nothing.
 */
#include <malloc.h>

#include "platform/memory.h"

namespace trovik::platform {

void tune_allocator() {}

void give_back_free_memory() { (void)_heapmin(); }

void keep_arena_ends_small(bool) {}

}  // namespace trovik::platform
