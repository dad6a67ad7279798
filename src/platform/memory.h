// How the program's memory goes back to the system. The program lives long
// and now and then handles something large and short-lived (a large bridge
// call, a full process table on a busy machine); what it held for that must
// not stay with it.
#pragma once

namespace trovik::platform {

// Sets the allocator up for that, first thing at start, before any thread.
// Linux (glibc): fixed limits, well above the everyday calls' blocks, which
// are then used again from call to call: blocks of 4 MiB and more are mapped
// on their own and given back when freed, and free space above 8 MiB at an
// arena's end is given back (glibc otherwise raises both limits after each
// large block it frees, and then keeps up to twice the largest in every
// arena); at most two arenas per processor core. What stays free below those
// limits goes back through give_back_free_memory. Windows: nothing to set
// (the heap gives large blocks back when they are freed).
void tune_allocator();

// Gives back to the system what the allocator holds free. Linux:
// malloc_trim (free space inside the arenas too, which freeing leaves
// there); Windows: the C runtime's heap is compacted.
void give_back_free_memory();

// After a large call: asks for give_back_free_memory at the next quiet
// moment, once every part of the call (its message, its arguments, its
// answer) has been freed, wherever each part ends.
void give_back_free_memory_soon();

// A large message has come (far larger than the page's own): until a quiet
// moment passes with none, free space at the end of any thread's arena goes
// back as it is freed (Linux: above 1 MiB rather than 8 MiB), which the
// give-back cannot reach. Everyday calls, large answers among them, keep the
// higher limit: with it their blocks are used again from call to call.
void expect_large_frees();

// Sets the allocator's limit for that; nothing on Windows.
void keep_arena_ends_small(bool small);

// Gives back when that was asked since the last time, or when a minute has
// passed since it last gave back, and ends expect_large_frees once a pass
// has come without a large message; the monitor loop calls it once a pass.
void give_back_free_memory_if_asked();

}  // namespace trovik::platform
