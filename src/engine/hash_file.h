// Hashing of local files with the provider's checksum kind, and the keys and upkeep of the
// hash cache that the watch comparison and the sync ask. Files are read in 1 MiB pieces on the
// blocking pool; large files are split into segments hashed on several threads where the result is
// provably the same (Dropbox blocks are independent, QuickXorHash segments combine).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>

#include "base/result.h"
#include "checksum/checksum.h"
#include "engine/hash_cache.h"
#include "platform/file.h"
#include "provider/model/errors.h"
#include "remote/client.h"
#include "runtime/asio.h"

namespace quarlane::engine {

using checksum::ChecksumKind;

// Dropbox -> DropboxContent, OneDrive -> QuickXor, Frame.io -> None.
ChecksumKind checksum_kind_for(const remote::ProviderClient& client);

inline constexpr std::size_t kHashReadSize = std::size_t{1024} * 1024;

// Asked before every block is read, on any hashing thread: true stops the hashing, which
// then fails as Cancelled. Empty: never stops.
using HashStop = std::function<bool()>;

Task<Result<std::string, provider::ProviderError>> hash_file(std::filesystem::path path,
                                                             ChecksumKind kind, HashStop stop = {});

// The hash of a file held open, read from its start through that descriptor (open for
// reading), never through a path.
Task<Result<std::string, provider::ProviderError>> hash_open_file(
    std::shared_ptr<const platform::fs::File> file, ChecksumKind kind, HashStop stop = {});
// hash_open_file's work, on the calling thread (and the threads of a large file's split),
// for a file whose length the caller has just read.
Result<std::string, provider::ProviderError> hash_open_file_blocking(const platform::fs::File& file,
                                                                     std::uint64_t size,
                                                                     ChecksumKind kind,
                                                                     const HashStop& stop = {});

// How a large file is split over threads. The defaults are what hash_file uses; tests set
// the part count, count the bytes read and make thread starts fail.
struct HashSplit {
  unsigned parts = 0;  // 0: one per core, and only for files of 64 MiB and more
  std::atomic<std::uint64_t>* bytes_read = nullptr;  // every byte read is added here, when set
  std::function<std::thread(std::function<void()>)> start_thread;  // empty: std::thread
};

// hash_file's work, on the calling thread and the split's threads.
Result<std::string, provider::ProviderError> hash_file_blocking(const std::filesystem::path& path,
                                                                ChecksumKind kind,
                                                                const HashSplit& split = {},
                                                                const HashStop& stop = {});

// "<kind name>:<path>", the path converted lossily to text.
std::string hash_cache_key(ChecksumKind kind, const std::filesystem::path& path);

// Forgets the cached hashes of the files under `folder` (a local folder as text; directly
// in it only, unless `recursive`) that no longer exist, apart from those in `present`
// (paths as text, known to exist), which are not looked at again. What exists is read on
// the blocking pool, without the cache's lock.
Task<void> forget_gone_files(HashCache& cache, std::string folder, bool recursive,
                             std::unordered_set<std::string> present);

}  // namespace quarlane::engine
