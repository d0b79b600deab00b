// The cache of local content hashes, kept in memory for the whole run. Keyed by
// "<kind name>:<path>"; an entry answers only while the file's size and last-write time
// still match, and is dropped when a scan or sync of its folder finds the file gone. Its
// lock is held for one lookup, one insert or one pass over the keys, never across file work.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "runtime/async_mutex.h"

namespace quarlane::engine {

struct HashCacheEntry {
  std::uint64_t size = 0;
  // Last-write time in nanoseconds since 1970-01-01 UTC: a file rewritten within the same
  // second with the same size must not keep its old hash.
  std::uint64_t modified = 0;
  std::string hash;
};

using HashCache = runtime::Guarded<std::unordered_map<std::string, HashCacheEntry>>;

}  // namespace quarlane::engine
