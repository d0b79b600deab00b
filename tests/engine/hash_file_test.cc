/*
 * Checks hash_file and hash_file_blocking against a reference hash of the same bytes held in
 * memory. The tests cover sizes from empty to over 67 MiB, splits over several threads through
 * HashSplit, thread starts that throw, cancellation through HashStop, refusal of files that are
 * not regular, and the cache key format. hash_file yields a task that testing::run_task drives to
 * its end, while hash_file_blocking runs on the caller. HashSplit carries a part count, an atomic
 * counter of the bytes read, and an optional thread starter.
 */
#include "engine/hash_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <system_error>
#include <thread>

#include "support/recording.h"
#include "support/sandbox.h"
#include "support/test_runtime.h"

namespace quarlane::engine {
namespace {

using testing::Sandbox;

// Each 64-bit draw supplies up to eight bytes, low byte first, and the inner bound stops the last
// draw at n. For n = 10 that is two draws, giving 8 bytes and then 2. The same seed always gives
// the same bytes, so a failing size can be reproduced.
std::string pseudo_random_bytes(std::size_t n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; i += 8) {
    const auto v = gen();
    for (std::size_t j = 0; j < 8 && i + j < n; ++j) out[i + j] = static_cast<char>(v >> (8 * j));
  }
  return out;
}

// The reference is one hasher fed the whole buffer in a single update. finish is called on an
// rvalue, which consumes the hasher.
std::string hash_bytes(ChecksumKind kind, std::string_view data) {
  auto h = checksum::ContentHasher::create(kind);
  h.update(data);
  return std::move(h).finish();
}

TEST(HashFile, FileHashesEqualTheHashOfTheirBytesAtEverySize) {
  Sandbox box;
  // The large size is split over several threads; its result must not change.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1} << 20,
                           (std::size_t{1} << 20) + 1, (std::size_t{67} << 20) + 12345}) {
    // Seeding with the size gives every file different content, including the two sizes that
    // differ by one byte.
    const std::string data = pseudo_random_bytes(size, static_cast<unsigned>(size));
    const auto file = box.write("f" + std::to_string(size), data);
    for (auto kind : {ChecksumKind::DropboxContent, ChecksumKind::Sha256Hex, ChecksumKind::QuickXor,
                      ChecksumKind::None}) {
      // ChecksumKind::None is compared like any other kind, so the file hash must equal whatever
      // the reference gives for it.
      auto r = testing::run_task(hash_file(file, kind));
      ASSERT_TRUE(r.has_value()) << r.error().text;
      EXPECT_EQ(*r, hash_bytes(kind, data)) << checksum::name_text(kind) << " size " << size;
    }
  }
}

TEST(HashFile, ASplitFileIsReadExactlyOnceAndHashesAsOnOneThread) {
  constexpr std::uint64_t MiB = 1024 * 1024;
  struct Case {
    std::uint64_t size;
    unsigned parts;
  };
  // Sizes whose blocks do not share out evenly: 8 parts on 65, 97 and 129 MiB (and a few
  // bytes), fewer parts on smaller files, more parts than blocks.
  const Case cases[] = {
      {65 * MiB + 1, 8}, {97 * MiB + 5, 8}, {129 * MiB + 7, 8}, {84 * MiB, 8},
      {17 * MiB + 1, 4}, {21 * MiB + 1, 4}, {9 * MiB, 3},       {5 * MiB, 8},
  };
  Sandbox box;
  // The buffer has the largest size in the table, and each case writes a prefix of it, so the same
  // offset holds the same byte in every file.
  const std::string data = pseudo_random_bytes(129 * MiB + 7, 7);
  for (const auto& c : cases) {
    const auto file = box.write("split.bin", data.substr(0, c.size));
    for (auto kind : {ChecksumKind::DropboxContent, ChecksumKind::QuickXor}) {
      std::atomic<std::uint64_t> read{0};
      // The counter must end at exactly the file size, which shows that no block was read twice or
      // skipped, whichever parts the blocks fell into.
      auto r = hash_file_blocking(file, kind, HashSplit{c.parts, &read, {}});
      ASSERT_TRUE(r.has_value()) << r.error().text << " size " << c.size;
      EXPECT_EQ(read.load(), c.size)
          << checksum::name_text(kind) << " size " << c.size << " parts " << c.parts;
      EXPECT_EQ(*r, hash_bytes(kind, std::string_view(data).substr(0, c.size)))
          << checksum::name_text(kind) << " size " << c.size << " parts " << c.parts;
    }
  }
}

TEST(HashFile, ThreadsThatCannotStartLeaveTheirSegmentsToTheCaller) {
  constexpr std::uint64_t MiB = 1024 * 1024;
  Sandbox box;
  const std::string data = pseudo_random_bytes(33 * MiB + 3, 3);
  const auto file = box.write("split.bin", data);
  // The n-th start (0-based) and every later one fail; 0 means no thread starts at all.
  for (unsigned failing_from : {0u, 1u, 3u}) {
    // The starter counts its own calls through this shared variable, which is reset for each kind
    // because every hash_file_blocking call begins its starts again.
    unsigned started = 0;
    auto start = [&](std::function<void()> work) {
      // The starter throws std::system_error with resource_unavailable_try_again, the same way
      // std::thread reports that it could not start. With failing_from 3, the first three starts
      // succeed and the rest throw.
      if (started++ >= failing_from)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      return std::thread(std::move(work));
    };
    for (auto kind : {ChecksumKind::DropboxContent, ChecksumKind::QuickXor}) {
      started = 0;
      std::atomic<std::uint64_t> read{0};
      // Five parts over 33 MiB and 3 bytes. The hash and the byte count must match however many
      // threads actually started, so the calling thread has to hash the segments that were left
      // over.
      auto r = hash_file_blocking(file, kind, HashSplit{5, &read, start});
      ASSERT_TRUE(r.has_value()) << r.error().text;
      EXPECT_EQ(*r, hash_bytes(kind, data))
          << checksum::name_text(kind) << " failing from " << failing_from;
      EXPECT_EQ(read.load(), data.size())
          << checksum::name_text(kind) << " failing from " << failing_from;
    }
  }
}

TEST(HashFile, HashingStopsBetweenBlocksOnceAskedTo) {
  constexpr std::uint64_t MiB = 1024 * 1024;
  struct Case {
    std::string what;
    unsigned parts;
  };
  // Threads that cannot start leave every segment to the caller, in order, so the blocks
  // read before the stop are known.
  const Case cases[] = {{"one piece", 0}, {"three segments", 3}};
  Sandbox box;
  const auto file = box.write("big.bin", pseudo_random_bytes(9 * MiB, 9));
  for (const auto& c : cases) {
    for (auto kind : {ChecksumKind::DropboxContent, ChecksumKind::QuickXor}) {
      int asked = 0;
      // stop is polled between blocks. The first two polls return false and the third returns
      // true.
      const HashStop stop = [&asked] { return ++asked > 2; };  // two blocks, then stop
      auto start = [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      };
      std::atomic<std::uint64_t> read{0};
      // With parts 0 the file is hashed as one piece. With 3 parts and no thread able to start,
      // the caller walks the segments itself, so the polls are counted in the same order.
      auto r = hash_file_blocking(file, kind, HashSplit{c.parts, &read, start}, stop);
      ASSERT_FALSE(r.has_value()) << c.what;
      // A stopped hash comes back as an error for which is_cancelled holds, rather than as a
      // partial digest.
      EXPECT_TRUE(r.error().is_cancelled()) << c.what;
      // Exactly two blocks are read before the third poll stops the hash, so 2 MiB means the
      // blocks here are 1 MiB each.
      EXPECT_EQ(read.load(), 2 * MiB) << c.what << " " << checksum::name_text(kind);
    }
  }
}

TEST(HashFile, AMissingFileIsAnIoError) {
  Sandbox box;
  // box / "nope" is never created.
  auto r = testing::run_task(hash_file(box / "nope", ChecksumKind::QuickXor));
  ASSERT_FALSE(r.has_value());
  // The text after "i/o error: " is the system's message for a missing file.
  EXPECT_EQ(display_text(r.error()), "i/o error: No such file or directory");
}

TEST(HashFile, AFifoOrADeviceIsRefusedWithoutBeingRead) {
  Sandbox box;
  // The test finishing at all shows that nothing waited on the fifo.
  ASSERT_EQ(::mkfifo((box / "fifo").c_str(), 0644), 0);  // no writer: a read would wait for one
  struct Case {
    std::filesystem::path path;
    std::string error;
  };
  // The fifo and the device are refused with the code's own "not a regular file" text, while the
  // directory gives the system's message.
  const Case cases[] = {
      {box / "fifo", "i/o error: not a regular file"},
      {"/dev/zero", "i/o error: not a regular file"},  // endless if read
      {box.path(), "i/o error: Is a directory"},
  };
  for (const auto& c : cases) {
    auto r = testing::run_task(hash_file(c.path, ChecksumKind::QuickXor));
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(display_text(r.error()), c.error) << c.path;
  }
}

TEST(HashFile, CacheKeyIsTheKindNameAColonAndThePath) {
  // The key is the kind's name, a colon, and the path unchanged.
  EXPECT_EQ(hash_cache_key(ChecksumKind::QuickXor, "/backup/a.jpg"), "QuickXor:/backup/a.jpg");
  // The byte 0xFF is not valid UTF-8 and appears in the key as the three-byte encoding of the
  // replacement character U+FFFD.
  EXPECT_EQ(hash_cache_key(ChecksumKind::DropboxContent, std::string("/x/\xff")),
            "DropboxContent:/x/\xEF\xBF\xBD");
}

}  // namespace
}  // namespace quarlane::engine
