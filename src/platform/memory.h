// How the process hands memory back to the system. The C allocator keeps what is freed for
// reuse, in one arena per thread by default: with the runtime's workers and the blocking
// pool, the large short-lived buffers of a big command (a listing of 100,000 entries) stay
// with whichever threads served it, and repeated commands add up. So the allocator keeps a
// few arenas shared by every thread, set up as the program loads, before any thread exists
// and so before any trim: in every program that can trim, tests as well as the application.
#pragma once

namespace quarlane::platform {

// Gives the allocator's free memory back to the system: a walk over the heap, for after a
// large answer, not after every call. Any thread, several at once.
void hand_back_free_memory();

}  // namespace quarlane::platform
