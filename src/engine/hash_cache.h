// The cache of local content hashes, kept in memory for the whole run. Keyed by
// "<kind name>:<path>"; an entry answers only for the very version of the file its hash was
// read from, and is dropped when a scan or sync of its folder finds the file gone. Its lock
// is held for one lookup, one insert or one pass over the keys, never across file work.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "platform/file.h"
#include "runtime/async_mutex.h"

namespace quarlane::engine {

// What a hash was read from: the file (device and inode), its size, its change time and its
// last write, in nanoseconds since 1970. Every write to a file and every replacement of it
// changes one of these, also when the old modification time is put back (as `cp -p` and
// backup tools do) or a same-size file is linked over it: the change time follows the
// kernel's clock and no call sets it back.
struct HashedVersion {
  std::uint64_t size = 0;
  platform::fs::FileIdentity identity;
  std::int64_t changed = 0;
  std::int64_t modified = 0;
  bool operator==(const HashedVersion&) const = default;
};

inline HashedVersion hashed_version(const platform::fs::FileVersion& version) {
  const auto nanoseconds = [](std::int64_t seconds, std::uint32_t past) {
    return seconds * 1'000'000'000 + past;
  };
  return {version.status.size, version.identity,
          nanoseconds(version.changed_seconds, version.changed_nanoseconds),
          nanoseconds(version.status.modified_seconds, version.status.modified_nanoseconds)};
}

struct HashCacheEntry {
  HashedVersion version;
  std::string hash;
};

using HashCache = runtime::Guarded<std::unordered_map<std::string, HashCacheEntry>>;

}  // namespace quarlane::engine
