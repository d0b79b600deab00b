// How the process hands memory back to the system. The C allocator keeps what is freed for
// reuse, in one arena per thread by default: with the runtime's workers and the blocking
// pool, the large short-lived buffers of a big command (a listing of 100,000 entries) stay
// with whichever threads served it, and repeated commands add up.
#pragma once

namespace quarlane::platform {

// At start-up, before any thread is made: a few arenas shared by every thread.
void limit_allocator_arenas();

// Gives the allocator's free memory back to the system: a walk over the heap, for after a
// large answer, not after every call.
void hand_back_free_memory();

}  // namespace quarlane::platform
