// Hashing of local files with the provider's checksum kind, and the cached form used by
// the watch comparison and the sync. Files are read in 1 MiB pieces on the blocking pool;
// large files are split into segments hashed on several threads where the result is
// provably the same (Dropbox blocks are independent, QuickXorHash segments combine).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "checksum/checksum.h"
#include "engine/hash_cache.h"
#include "provider/client.h"
#include "provider/model/errors.h"
#include "runtime/asio.h"

namespace quarlane::engine {

using checksum::ChecksumKind;

// Dropbox -> DropboxContent, OneDrive -> QuickXor, Frame.io -> None.
ChecksumKind checksum_kind_for(const provider::ProviderClient& client);

inline constexpr std::size_t kHashReadSize = 1024 * 1024;

Task<Result<std::string, provider::ProviderError>> hash_file(std::filesystem::path path,
                                                             ChecksumKind kind);

// "<kind name>:<path>", the path converted lossily to text.
std::string hash_cache_key(ChecksumKind kind, const std::filesystem::path& path);

// The file's hash from the cache when size and last-write time match, else hashed
// and cached; no text when the file cannot be hashed (nothing is cached then).
Task<std::optional<std::string>> cached_file_hash(HashCache& cache, ChecksumKind kind,
                                                  std::filesystem::path path, std::uint64_t size,
                                                  std::uint64_t modified);

}  // namespace quarlane::engine
