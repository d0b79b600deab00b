#include "platform/memory.h"

#include <malloc.h>

namespace quarlane::platform {
namespace {

// Two arenas: threads rarely wait for each other's allocations, and what is freed stays
// in two heaps instead of one per thread.
constexpr int kArenas = 2;

// The allocator's first set-up runs inside whichever call needs it first and is not safe
// from two threads at once: where nothing has allocated through it yet (a sanitizer's
// allocator stands in for malloc), two trims on pool threads would both run it. Done here,
// while the program loads, it runs once on the one thread there is, and the arena limit
// holds before any thread has taken an arena of its own.
struct AllocatorSetUp {
  AllocatorSetUp() noexcept { mallopt(M_ARENA_MAX, kArenas); }
};
AllocatorSetUp allocator_set_up;

}  // namespace

void hand_back_free_memory() { malloc_trim(0); }

}  // namespace quarlane::platform
