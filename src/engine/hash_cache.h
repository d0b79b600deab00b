// The cache of local content hashes, kept in memory for the whole run; an entry counts
// only while the file's size and modification time still match.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "runtime/async_mutex.h"

namespace quarlane::engine {

struct HashCacheEntry {
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::string hash;
};

using HashCache = runtime::Guarded<std::unordered_map<std::string, HashCacheEntry>>;

}  // namespace quarlane::engine
