#include "platform/memory.h"

#include <malloc.h>

namespace quarlane::platform {

// Two arenas: threads rarely wait for each other's allocations, and what is freed stays
// in two heaps instead of one per thread.
constexpr int kArenas = 2;

void limit_allocator_arenas() { mallopt(M_ARENA_MAX, kArenas); }

void hand_back_free_memory() { malloc_trim(0); }

}  // namespace quarlane::platform
