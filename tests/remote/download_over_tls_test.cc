// Range downloads from a server that offers HTTP/2 over TLS, as the providers' do.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>
#include <vector>

#include "http/ca_bundle.h"
#include "remote/operations.h"
#include "runtime/bounded.h"
#include "support/recording.h"
#include "support/sandbox.h"
#include "support/test_runtime.h"
#include "support/tls_server.h"

namespace quarlane::remote {
namespace {

using namespace std::chrono_literals;
using provider::ProviderError;
using provider::RangeSink;
using testing::run_task;

constexpr std::uint64_t kRange = 4 * 1024 * 1024;
// One range per transfer thread at most: each of the other file's ranges then runs on a
// thread that also holds a range of the first.
constexpr int kRanges = 4;

std::string pattern(char first, std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>(first + (i * 7 + i / 4096) % 26);
  return bytes;
}

// The ranges of file a: each takes nothing, its writes held, until the test lets them go.
struct HeldRanges {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<http::ResumeFn> resumes;
  bool released = false;
  std::string received;

  explicit HeldRanges(std::size_t size) : received(size, '\0') {}

  RangeSink sink(std::uint64_t start) {
    return [this, start, held = false](std::uint64_t at, std::string_view bytes,
                                       const http::ResumeFn& resume) mutable {
      std::lock_guard lock(mutex);
      if (!released) {
        if (!held) {
          held = true;
          resumes.push_back(resume);
          changed.notify_all();
        }
        return http::SinkAnswer::Later;
      }
      received.replace(start + at, bytes.size(), bytes);
      return http::SinkAnswer::Taken;
    };
  }

  bool wait_until_all_held() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 30s, [this] { return resumes.size() == kRanges; });
  }

  void release() {
    std::vector<http::ResumeFn> pending;
    {
      std::lock_guard lock(mutex);
      released = true;
      pending.swap(resumes);
    }
    for (auto& resume : pending) resume();
  }
};

// Fetches `ranges` of a file at once; the results and the bytes land in the arguments.
Task<void> fetch_ranges(const ProviderClient& client, std::string name,
                        std::vector<RangeSink> sinks,
                        std::vector<Result<std::uint64_t, ProviderError>>& results) {
  std::vector<int> indexes(sinks.size());
  std::iota(indexes.begin(), indexes.end(), 0);
  co_await runtime::for_each_bounded(sinks.size(), indexes, [&](int i) -> Task<void> {
    const auto start = static_cast<std::uint64_t>(i) * kRange;
    results[static_cast<std::size_t>(i)] = co_await download_range(
        client, name, start, start + kRange - 1, sinks[static_cast<std::size_t>(i)]);
  });
}

TEST(DownloadRangeOverTls, a_range_whose_writes_are_held_never_holds_another_files_ranges) {
  testing::Sandbox files;
  const std::string a = pattern('a', kRanges * kRange);
  const std::string b = pattern('A', kRanges * kRange);
  files.write("a.bin", a);
  files.write("b.bin", b);
  testing::TlsFileServer server(files.path());
  ASSERT_TRUE(server.running()) << server.failure();
  const ProviderClient client = onedrive::OneDriveClient::create(
      "token", server.origin() + "/v1.0",
      {.trusted_roots = http::with_extra_roots(nullptr, server.certificate())});

  HeldRanges held(a.size());
  std::vector<RangeSink> a_sinks;
  for (int i = 0; i < kRanges; ++i)
    a_sinks.push_back(held.sink(static_cast<std::uint64_t>(i) * kRange));
  std::vector<Result<std::uint64_t, ProviderError>> a_results(kRanges,
                                                              ProviderError::api("not run"));
  std::thread a_caller(
      [&] { run_task(fetch_ranges(client, "a.bin", std::move(a_sinks), a_results)); });
  ASSERT_TRUE(held.wait_until_all_held());

  // File b while every range of a is held: it must not wait for them. Each range lands in
  // a string of its own, as the ranges run on different transfer threads.
  auto b_received = std::make_shared<std::vector<std::string>>(kRanges, std::string(kRange, '\0'));
  std::vector<RangeSink> b_sinks;
  for (int i = 0; i < kRanges; ++i) {
    b_sinks.push_back(
        [b_received, i](std::uint64_t at, std::string_view bytes, const http::ResumeFn&) {
          (*b_received)[static_cast<std::size_t>(i)].replace(at, bytes.size(), bytes);
          return http::SinkAnswer::Taken;
        });
  }
  std::vector<Result<std::uint64_t, ProviderError>> b_results(kRanges,
                                                              ProviderError::api("not run"));
  std::promise<void> b_done;
  std::thread b_caller([&] {
    run_task(fetch_ranges(client, "b.bin", std::move(b_sinks), b_results));
    b_done.set_value();
  });
  const bool b_finished_while_a_held =
      b_done.get_future().wait_for(30s) == std::future_status::ready;
  held.release();
  b_caller.join();
  a_caller.join();

  EXPECT_TRUE(b_finished_while_a_held);
  for (int i = 0; i < kRanges; ++i) {
    const auto& ra = a_results[static_cast<std::size_t>(i)];
    const auto& rb = b_results[static_cast<std::size_t>(i)];
    EXPECT_TRUE(ra) << i << ": " << (ra ? "" : display_text(ra.error()));
    EXPECT_TRUE(rb) << i << ": " << (rb ? "" : display_text(rb.error()));
  }
  EXPECT_TRUE(held.received == a);
  EXPECT_TRUE(std::accumulate(b_received->begin(), b_received->end(), std::string()) == b);
  // Each range had a connection of its own, as the copy settings count them.
  std::set<std::uint64_t> connections;
  for (const auto& request : server.served()) {
    EXPECT_TRUE(connections.insert(request.connection).second)
        << request.path << " (" << request.protocol << ") shared connection " << request.connection;
  }
  EXPECT_EQ(connections.size(), 2u * kRanges);
}

}  // namespace
}  // namespace quarlane::remote
