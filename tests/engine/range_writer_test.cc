#include "engine/range_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <future>
#include <string>
#include <vector>

#include "support/sandbox.h"

namespace quarlane::engine {
namespace {

using http::SinkAnswer;
using testing::Sandbox;
constexpr std::size_t kBlock = RangeWriter::kBlockSize;
constexpr std::size_t kBlocks = RangeWriter::kBlocks;

// The test thread plays the HTTP transfer thread; the writes and the completion run on
// `io` only when the test runs it, so every interleaving below is chosen, not timed.
struct Harness {
  Sandbox box;
  asio::io_context io;
  std::filesystem::path path = box / "part";
  std::shared_ptr<RangeWriter> writer;
  provider::RangeSink sink;
  int resumed = 0;
  http::ResumeFn resume = [this] { ++resumed; };
  std::optional<std::error_code> done;

  // A file of `size` dots, written through a writable descriptor unless `read_only`.
  Harness(std::uint64_t first, std::uint64_t last, std::size_t size, bool read_only = false) {
    box.write("part", std::string(size, '.'));
    auto file =
        std::make_shared<const fs::File>(::open(path.c_str(), read_only ? O_RDONLY : O_WRONLY));
    writer = RangeWriter::create(std::move(file), first, last, io.get_executor());
    sink = writer->sink();
  }
  SinkAnswer feed(std::uint64_t at, const std::string& bytes) { return sink(at, bytes, resume); }
  void finish(bool flush) {
    writer->finish(flush, io.get_executor(), [this](std::error_code ec) { done = ec; });
  }
  // Runs every write and completion still queued.
  void drain() {
    io.restart();
    io.run();
  }
  std::string content() const { return Sandbox::read(path); }
};

TEST(RangeWriter, pauses_while_every_block_waits_and_resumes_when_blocks_are_written) {
  // Each block full of its own letter, and half a block more.
  Harness h(0, kBlocks * kBlock + kBlock / 2 - 1, (kBlocks + 1) * kBlock);
  std::string expected;
  for (std::size_t i = 0; i < kBlocks; ++i) {
    const std::string piece(kBlock, static_cast<char>('a' + i));
    ASSERT_EQ(h.feed(expected.size(), piece), SinkAnswer::Taken) << i;
    expected += piece;
  }
  const std::string last(kBlock / 2, 'z');
  EXPECT_EQ(h.feed(expected.size(), last), SinkAnswer::Later);
  // Resumed once enough blocks are written, not at the first one.
  for (std::size_t i = 0; i < RangeWriter::kResumeBlocks; ++i) {
    EXPECT_EQ(h.resumed, 0) << i;
    ASSERT_EQ(h.io.run_one(), 1u) << i;
  }
  EXPECT_EQ(h.resumed, 1);
  EXPECT_EQ(h.feed(expected.size(), last), SinkAnswer::Taken);
  expected += last;
  h.finish(true);
  h.drain();
  ASSERT_TRUE(h.done);
  EXPECT_FALSE(*h.done);
  EXPECT_EQ(h.content(), expected + std::string(kBlock / 2, '.'));
}

TEST(RangeWriter, writes_and_counts_only_inside_its_range_and_a_new_attempt_over_the_earlier_one) {
  struct Piece {
    std::uint64_t at;
    std::string bytes;
  };
  struct Case {
    const char* what;
    std::uint64_t first, last;
    std::vector<Piece> pieces;
    std::string expected;   // the file of 12 dots afterwards
    std::uint64_t counted;  // the bytes the range holds
  };
  const std::vector<Case> cases = {
      {"pieces at their offsets", 2, 7, {{0, "ab"}, {2, "cdef"}}, "..abcdef....", 6},
      {"a longer body is cut at the range's end",
       2,
       5,
       {{0, "abcdefgh"}, {8, "ij"}},
       "..abcd......",
       4},
      {"a retried attempt starts again at 0",
       4,
       7,
       {{0, "xxx"}, {0, "ab"}, {2, "cd"}},
       "....abcd....",
       4},
      {"a retried attempt shorter than the earlier one counts only its own bytes",
       4,
       7,
       {{0, "abcd"}, {0, "xy"}},
       "....xycd....",
       2},
  };
  for (const auto& c : cases) {
    Harness h(c.first, c.last, 12);
    for (const auto& p : c.pieces) ASSERT_EQ(h.feed(p.at, p.bytes), SinkAnswer::Taken) << c.what;
    h.finish(true);
    h.drain();
    ASSERT_TRUE(h.done) << c.what;
    EXPECT_FALSE(*h.done) << c.what;
    EXPECT_EQ(h.content(), c.expected) << c.what;
    EXPECT_EQ(h.writer->bytes_in_range(), c.counted) << c.what;
  }
}

TEST(RangeWriter, a_failed_write_stops_the_transfer_and_is_reported_when_finished) {
  Harness h(0, (kBlocks + 1) * kBlock - 1, (kBlocks + 1) * kBlock, /*read_only=*/true);
  for (std::size_t i = 0; i < kBlocks; ++i) {
    ASSERT_EQ(h.feed(i * kBlock, std::string(kBlock, 'a')), SinkAnswer::Taken) << i;
  }
  ASSERT_EQ(h.feed(kBlocks * kBlock, "a"), SinkAnswer::Later);
  ASSERT_EQ(h.io.run_one(), 1u);
  EXPECT_EQ(h.resumed, 1);  // resumed so that the sink can stop it
  EXPECT_EQ(h.feed(kBlocks * kBlock, "a"), SinkAnswer::Stop);
  h.finish(true);
  h.drain();
  ASSERT_TRUE(h.done);
  EXPECT_TRUE(*h.done == std::errc::bad_file_descriptor) << h.done->message();
  EXPECT_EQ(h.content(), std::string((kBlocks + 1) * kBlock, '.'));
}

TEST(RangeWriter, an_abandoned_range_drops_its_buffer_and_reports_only_after_its_running_write) {
  Harness h(0, 2 * kBlock - 1, 2 * kBlock);
  ASSERT_EQ(h.feed(0, std::string(kBlock, 'a')), SinkAnswer::Taken);  // full: its write is queued
  ASSERT_EQ(h.feed(kBlock, "bbbb"), SinkAnswer::Taken);
  h.finish(false);
  EXPECT_FALSE(h.done);
  ASSERT_EQ(h.io.run_one(), 1u);  // the running write ends
  EXPECT_FALSE(h.done);
  h.drain();
  ASSERT_TRUE(h.done);
  EXPECT_FALSE(*h.done);
  EXPECT_EQ(h.content(), std::string(kBlock, 'a') + std::string(kBlock, '.'));
}

TEST(RangeWriter, hands_over_its_buffered_bytes_only_when_no_write_runs_or_has_failed) {
  {
    Harness h(2, 7, 12);
    ASSERT_EQ(h.feed(0, "abcdef"), SinkAnswer::Taken);
    auto rest = h.writer->take_rest();
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->offset, 2u);
    EXPECT_EQ(std::string(rest->bytes.get(), rest->size), "abcdef");
    EXPECT_EQ(h.content(), std::string(12, '.'));  // nothing written by the writer itself
    EXPECT_FALSE(rest->write());
    EXPECT_EQ(h.content(), "..abcdef....");
    EXPECT_EQ(h.io.poll(), 0u);  // and nothing left for the pool
  }
  {
    // A full block's write is queued: the bytes stay with the writer.
    Harness h(0, kBlock + 3, kBlock + 4);
    ASSERT_EQ(h.feed(0, std::string(kBlock, 'a') + "bcde"), SinkAnswer::Taken);
    EXPECT_FALSE(h.writer->take_rest());
    h.finish(true);
    h.drain();
    ASSERT_TRUE(h.done);
    EXPECT_FALSE(*h.done);
    EXPECT_EQ(h.content(), std::string(kBlock, 'a') + "bcde");
  }
  {
    // A write has failed: the failure is reported by finish, not handed over.
    Harness h(0, kBlock, kBlock + 1, /*read_only=*/true);
    ASSERT_EQ(h.feed(0, std::string(kBlock, 'a') + "b"), SinkAnswer::Taken);
    ASSERT_EQ(h.io.run_one(), 1u);
    EXPECT_FALSE(h.writer->take_rest());
    h.finish(true);
    h.drain();
    ASSERT_TRUE(h.done);
    EXPECT_TRUE(*h.done == std::errc::bad_file_descriptor) << h.done->message();
  }
}

TEST(RangeWriter, holds_nothing_of_the_runtime_it_reported_to_once_it_has_reported) {
  // The pool's write may hold the last reference to a writer until after the task's
  // runtime is gone: the writer, then dropped, must not touch that runtime's strand.
  Harness h(0, 3, 4);
  auto rt = std::make_unique<runtime::Runtime>(1);
  std::promise<std::error_code> reported;
  ASSERT_EQ(h.feed(0, "abcd"), SinkAnswer::Taken);
  h.writer->finish(true, asio::make_strand(rt->executor()),
                   [&reported](std::error_code ec) { reported.set_value(ec); });
  h.drain();
  EXPECT_FALSE(reported.get_future().get());
  rt->shutdown();
  rt.reset();
  h.sink = nullptr;
  h.writer.reset();
  EXPECT_EQ(h.content(), "abcd");
}

}  // namespace
}  // namespace quarlane::engine
