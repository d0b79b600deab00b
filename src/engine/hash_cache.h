// The cache of local content hashes, kept in memory for the whole run and never trimmed.
// Keyed by "<kind name>:<path>"; an entry answers only while the file's size and
// modification second still match. Its lock is held for one lookup or one insert only.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "runtime/async_mutex.h"

namespace quarlane::engine {

struct HashCacheEntry {
  std::uint64_t size = 0;
  std::uint64_t modified = 0;  // whole seconds since 1970-01-01 UTC
  std::string hash;
};

using HashCache = runtime::Guarded<std::unordered_map<std::string, HashCacheEntry>>;

}  // namespace quarlane::engine
