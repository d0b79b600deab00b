#include "engine/hash_file.h"

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "base/utf8.h"
#include "platform/file.h"
#include "runtime/runtime.h"

namespace quarlane::engine {

namespace fs = platform::fs;

namespace {

using checksum::ContentHasher;
using provider::ProviderError;

// Files below this are hashed on one thread; the split is not worth its threads there.
constexpr std::uint64_t kParallelThreshold = 64ull * 1024 * 1024;

void count_read(const HashSplit& split, std::size_t n) {
  if (split.bytes_read != nullptr) split.bytes_read->fetch_add(n, std::memory_order_relaxed);
}

bool stopped(const HashStop& stop) { return stop && stop(); }

// One read buffer per thread, kept for the thread's life and never cleared: a scan hashes
// small files by the thousand, and a fresh zero-filled 1 MiB for each cost more than
// reading them. Only the pages that reads have touched take memory.
char* thread_read_buffer() {
  thread_local const std::unique_ptr<char[]> buffer =
      std::make_unique_for_overwrite<char[]>(kHashReadSize);
  // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDelete): the analyzer ends a thread_local here
  return buffer.get();
}

// A segment's failure; Cancelled when `stop` ended it.
ProviderError segment_error(const HashStop& stop, std::string text) {
  return stopped(stop) ? ProviderError::cancelled() : ProviderError::io(std::move(text));
}

Result<std::string, ProviderError> hash_sequential(const fs::File& file, ChecksumKind kind,
                                                   const HashSplit& split, const HashStop& stop) {
  auto hasher = ContentHasher::create(kind);
  char* const buffer = thread_read_buffer();
  for (std::uint64_t offset = 0;;) {
    if (stopped(stop)) return fail(ProviderError::cancelled());
    auto n = fs::read_some_at(file, offset, buffer, kHashReadSize);
    if (!n) return fail(ProviderError::io(n.error().message()));
    if (*n == 0) break;
    offset += *n;
    count_read(split, *n);
    hasher.update(std::string_view(buffer, *n));
  }
  return std::move(hasher).finish();
}

// Reads [offset, offset + length) in 1 MiB pieces and hands each piece to `feed`; the
// last segment (length 0 = to the end) reads until the end of the file. Fails when an
// inner segment ends early (the file shrank meanwhile) or when `stop` says so.
template <class Feed>
std::optional<std::string> read_segment(const fs::File& file, const HashSplit& split,
                                        const HashStop& stop, std::uint64_t offset,
                                        std::uint64_t length, bool to_end, Feed feed) {
  char* const buffer = thread_read_buffer();
  std::uint64_t done = 0;
  while (to_end || done < length) {
    if (stopped(stop)) return std::string("stopped");
    const std::size_t want =
        to_end ? kHashReadSize
               : static_cast<std::size_t>(std::min<std::uint64_t>(kHashReadSize, length - done));
    auto n = fs::read_some_at(file, offset + done, buffer, want);
    if (!n) return n.error().message();
    if (*n == 0)
      return to_end ? std::nullopt : std::optional<std::string>("file shrank while hashed");
    count_read(split, *n);
    feed(std::string_view(buffer, *n));
    done += *n;
  }
  return std::nullopt;
}

// Splits [0, size) into `parts` segments of whole 4 MiB blocks, the blocks shared out as
// evenly as they go; with no more parts than blocks every segment holds at least one block
// and starts inside the file. Runs work(i, offset, length, is_last) for each on its own
// thread; a thread that cannot be started leaves its segment and the later ones to this
// thread. Returns the first error.
template <class Work>
std::optional<std::string> run_segments(std::uint64_t size, unsigned parts, const HashSplit& split,
                                        Work work) {
  const std::uint64_t blocks =
      (size + checksum::kDropboxBlockSize - 1) / checksum::kDropboxBlockSize;
  std::vector<std::optional<std::string>> errors(parts);
  auto segment = [&](unsigned i) {
    const std::uint64_t first = blocks * i / parts * checksum::kDropboxBlockSize;
    const std::uint64_t last =
        std::min(size, blocks * (i + 1) / parts * checksum::kDropboxBlockSize);
    errors[i] = work(i, first, last - first, i + 1 == parts);
  };
  std::vector<std::thread> threads;
  threads.reserve(parts);
  unsigned next = 0;
  for (; next < parts; ++next) {
    std::function<void()> run = [&segment, next] { segment(next); };
    try {
      threads.push_back(split.start_thread ? split.start_thread(std::move(run))
                                           : std::thread(std::move(run)));
    } catch (const std::exception&) {
      break;
    }
  }
  for (; next < parts; ++next) segment(next);
  for (auto& t : threads) t.join();
  for (auto& e : errors) {
    if (e) return e;
  }
  return std::nullopt;
}

std::optional<Result<std::string, ProviderError>> hash_parallel(const fs::File& file,
                                                                ChecksumKind kind,
                                                                std::uint64_t size,
                                                                const HashSplit& split,
                                                                const HashStop& stop) {
  const unsigned wanted =
      split.parts != 0 ? split.parts : std::max(1u, std::thread::hardware_concurrency());
  const std::uint64_t blocks =
      (size + checksum::kDropboxBlockSize - 1) / checksum::kDropboxBlockSize;
  const unsigned parts = static_cast<unsigned>(std::min<std::uint64_t>(wanted, blocks));
  if (parts < 2) return std::nullopt;

  if (kind == ChecksumKind::DropboxContent) {
    // Each segment yields the digests of its whole blocks, in order.
    std::vector<std::string> digests(parts);
    auto error = run_segments(
        size, parts, split, [&](unsigned i, std::uint64_t offset, std::uint64_t length, bool last) {
          checksum::DropboxContentState state;
          std::string& out = digests[i];
          auto flush = [&] {
            const auto d = state.block.finish();
            out.append(reinterpret_cast<const char*>(d.data()), d.size());
            state.block = checksum::Sha256();
            state.block_len = 0;
          };
          auto result =
              read_segment(file, split, stop, offset, length, last, [&](std::string_view bytes) {
                while (!bytes.empty()) {
                  const std::size_t take =
                      std::min(bytes.size(), checksum::kDropboxBlockSize - state.block_len);
                  state.block.update(bytes.substr(0, take));
                  state.block_len += take;
                  bytes.remove_prefix(take);
                  if (state.block_len == checksum::kDropboxBlockSize) flush();
                }
              });
          if (!result && state.block_len > 0) flush();
          return result;
        });
    if (error) return Result<std::string, ProviderError>(fail(segment_error(stop, *error)));
    checksum::Sha256 outer;
    for (const auto& d : digests) outer.update(d);
    const auto final_digest = outer.finish();
    return Result<std::string, ProviderError>(checksum::to_hex(
        std::string_view(reinterpret_cast<const char*>(final_digest.data()), final_digest.size()),
        false));
  }

  if (kind == ChecksumKind::QuickXor) {
    std::vector<checksum::QuickXorState> states(parts);
    auto error = run_segments(
        size, parts, split, [&](unsigned i, std::uint64_t offset, std::uint64_t length, bool last) {
          return read_segment(file, split, stop, offset, length, last,
                              [&](std::string_view bytes) { states[i].update(bytes); });
        });
    if (error) return Result<std::string, ProviderError>(fail(segment_error(stop, *error)));
    for (unsigned i = 1; i < parts; ++i) states[0].append(states[i]);
    const auto d = states[0].digest();
    return Result<std::string, ProviderError>(
        checksum::base64(std::string_view(reinterpret_cast<const char*>(d.data()), d.size())));
  }
  return std::nullopt;
}

// Split over threads where the file is large and its size known, else read in one go.
Result<std::string, ProviderError> hash_held(const fs::File& file,
                                             std::optional<std::uint64_t> size, ChecksumKind kind,
                                             const HashSplit& split, const HashStop& stop) {
  if (size && (split.parts != 0 || *size >= kParallelThreshold)) {
    if (auto parallel = hash_parallel(file, kind, *size, split, stop)) {
      if (parallel->has_value() || parallel->error().text != "file shrank while hashed")
        return std::move(*parallel);
    }
  }
  return hash_sequential(file, kind, split, stop);
}

}  // namespace

ChecksumKind checksum_kind_for(const remote::ProviderClient& client) {
  switch (remote::kind_of(client)) {
    case provider::ProviderKind::Dropbox:
      return ChecksumKind::DropboxContent;
    case provider::ProviderKind::OneDrive:
      return ChecksumKind::QuickXor;
    case provider::ProviderKind::Frameio:
      return ChecksumKind::None;
  }
  return ChecksumKind::None;
}

Result<std::string, ProviderError> hash_file_blocking(const std::filesystem::path& path,
                                                      ChecksumKind kind, const HashSplit& split,
                                                      const HashStop& stop) {
  auto file = fs::open_for_reading(path);
  if (!file) return fail(ProviderError::io(file.error().message()));
  std::error_code ec;
  const std::uint64_t size = std::filesystem::file_size(path, ec);
  return hash_held(*file, ec ? std::nullopt : std::optional(size), kind, split, stop);
}

Result<std::string, ProviderError> hash_open_file_blocking(const fs::File& file, std::uint64_t size,
                                                           ChecksumKind kind,
                                                           const HashStop& stop) {
  return hash_held(file, size, kind, {}, stop);
}

Task<Result<std::string, ProviderError>> hash_open_file(std::shared_ptr<const fs::File> file,
                                                        ChecksumKind kind, HashStop stop) {
  auto work = [file = std::move(file), kind, stop = std::move(stop)] {
    const auto status = fs::status(*file);
    return hash_held(*file, status ? std::optional(status->size) : std::nullopt, kind, {}, stop);
  };
  auto hashed = co_await runtime::run_blocking(work);
  if (!hashed) co_return fail(ProviderError::io(hashed.error().text()));
  co_return std::move(*hashed);
}

Task<Result<std::string, ProviderError>> hash_file(std::filesystem::path path, ChecksumKind kind,
                                                   HashStop stop) {
  auto work = [path = std::move(path), kind, stop = std::move(stop)] {
    return hash_file_blocking(path, kind, {}, stop);
  };
  auto hashed = co_await runtime::run_blocking(work);
  if (!hashed) co_return fail(ProviderError::io(hashed.error().text()));
  co_return std::move(*hashed);
}

std::string hash_cache_key(ChecksumKind kind, const std::filesystem::path& path) {
  return std::string(checksum::name_text(kind)) + ":" + utf8_lossy(path.native());
}

Task<void> forget_gone_files(HashCache& cache, std::string folder, bool recursive,
                             std::unordered_set<std::string> present) {
  if (!folder.empty() && folder.back() != '/') folder.push_back('/');
  std::vector<std::string> keys;
  {
    auto entries = co_await cache.lock();
    for (const auto& [key, entry] : *entries) {
      const std::size_t colon = key.find(':');
      if (colon == std::string::npos) continue;
      const std::string_view path = std::string_view(key).substr(colon + 1);
      if (!path.starts_with(folder) || present.contains(std::string(path))) continue;
      if (!recursive && path.find('/', folder.size()) != std::string_view::npos) continue;
      keys.push_back(key);
    }
  }
  if (keys.empty()) co_return;
  auto find_gone = [&keys] {
    std::vector<std::string> gone;
    for (auto& key : keys) {
      std::error_code ec;
      const auto status = std::filesystem::status(key.substr(key.find(':') + 1), ec);
      if (status.type() == std::filesystem::file_type::not_found) gone.push_back(std::move(key));
    }
    return gone;
  };
  // The cache keeps its entries when the look fails.
  const auto gone = co_await runtime::run_blocking(find_gone);
  if (!gone) co_return;
  auto entries = co_await cache.lock();
  for (const auto& key : *gone) entries->erase(key);
}

}  // namespace quarlane::engine
