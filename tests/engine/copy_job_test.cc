/*
 * Tests the copy job, which downloads each item's byte ranges from a provider into a partial file,
 * optionally checks its QuickXor hash, and lands it at its destination, archiving an old file
 * there by a name template when the item asks for it. FakeDrive answers range requests on a fake
 * OneDrive server, or on Frame.io storage, and tracks how many are in flight. Fixture joins it to
 * a sandbox folder, an event recorder and a cancel, and its run() drives run_copy_job to the end
 * and returns how many files failed. Tests then compare the transfer-progress payloads, built by
 * event(), with the files left in the sandbox and the requests the server saw.
 */
#include "engine/copy_job.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "checksum/checksum.h"
#include "engine/partial_files.h"
#include "frameio/fake_frameio.h"
#include "onedrive/client.h"
#include "support/fake_server.h"
#include "support/gate.h"
#include "support/recording.h"
#include "support/sandbox.h"
#include "support/test_runtime.h"

namespace quarlane::engine {
namespace {

namespace fsys = std::filesystem;
using testing::EventRecorder;
using testing::FakeServer;
using testing::Sandbox;

// Hashes data the way an item's expected hash is given; the hasher is moved into finish, which
// yields the hash text.
std::string quickxor(const std::string& data) {
  auto h = checksum::ContentHasher::create(checksum::ChecksumKind::QuickXor);
  h.update(data);
  return std::move(h).finish();
}

// A OneDrive content endpoint on the fake server: serves byte ranges of its files and
// counts the requests in flight.
class FakeDrive {
 public:
  FakeServer& server() { return server_; }

  // `wait(first)` runs before a range starting at `first` is answered; `extra` bytes are
  // appended to every answer.
  void add(const std::string& name, std::string content,
           std::function<void(std::uint64_t)> wait = {}, std::string extra = {}) {
    // Serves the OneDrive content path of `name`, e.g. "/me/drive/root:/a.bin:/content", from this
    // drive's own server.
    serve(server_, "/me/drive/root:/" + name + ":/content", std::move(content), std::move(wait),
          std::move(extra));
  }
  // The same ranges at `path` of another server (a Frame.io storage host), counted with
  // this drive's requests.
  void serve(FakeServer& server, const std::string& path, std::string content,
             std::function<void(std::uint64_t)> wait = {}, std::string extra = {}) {
    // Each answer first passes the in-flight gate, then runs `wait`, then is sent.
    server.handle(
        "GET", path,
        [this, content, wait, extra](const httplib::Request& req, httplib::Response& res) {
          {
            std::unique_lock lock(mutex_);
            // Counts this request in and raises the peak before waiting, then wakes the held
            // handlers so they see the new peak. With hold_until_in_flight(12) the first eleven
            // wait; the twelfth raises the peak to 12 and all twelve go on. With gate_ at 0 the
            // predicate holds at once.
            max_in_flight_ = std::max(max_in_flight_.load(), ++in_flight_);
            gate_open_.notify_all();
            // The bound only fails a test that never reaches its count.
            gate_open_.wait_for(lock, std::chrono::seconds(30),
                                [this] { return max_in_flight_.load() >= gate_; });
          }
          // Parses "bytes=4-7" into first 4 and last 7; the body is then content.substr(4, 4) plus
          // `extra`.
          std::uint64_t first = 0, last = 0;
          std::sscanf(req.get_header_value("Range").c_str(), "bytes=%lu-%lu", &first, &last);
          // `wait` runs after the gate, so a request still counts as in flight while it waits.
          if (wait) wait(first);
          send_range(res, first, last, content.substr(first, last - first + 1) + extra);
          // The count drops once the response is set up, not once its body has been sent.
          std::lock_guard lock(mutex_);
          --in_flight_;
        });
  }
  // Every range announces its whole length but breaks off after half of its body.
  void breaks_off(const std::string& name, std::string content) {
    // The Content-Range names exactly the bytes asked for, so the only fault in the answer is its
    // broken-off body.
    server_.handle("GET", "/me/drive/root:/" + name + ":/content",
                   [content](const httplib::Request& req, httplib::Response& res) {
                     std::uint64_t first = 0, last = 0;
                     std::sscanf(req.get_header_value("Range").c_str(), "bytes=%lu-%lu", &first,
                                 &last);
                     testing::serve_reply({206,
                                           content.substr(first, last - first + 1),
                                           {{"Content-Range", range_header(first, last)}},
                                           "application/octet-stream",
                                           true},
                                          res);
                   });
  }
  // Every request for `name` gets a 404 with an itemNotFound body, sent exactly as written so the
  // job's error text can quote it.
  void missing(const std::string& name) {
    server_.handle("GET", "/me/drive/root:/" + name + ":/content",
                   [](const httplib::Request&, httplib::Response& res) {
                     send_exactly(res, 404, R"({"error":{"code":"itemNotFound"}})");
                   });
  }
  // A 206 that promises the whole range and closes the connection after half of it.
  void cut(const std::string& name, std::string content) {
    // The Range asked for is ignored: the answer always claims the whole file, bytes 0 to size -
    // 1.
    server_.handle("GET", "/me/drive/root:/" + name + ":/content",
                   [content](const httplib::Request&, httplib::Response& res) {
                     res.status = 206;
                     res.set_header("Content-Range", range_header(0, content.size() - 1));
                     res.set_content_provider(
                         content.size(), "application/octet-stream",
                         [content](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                           // The provider is asked again from the half-way offset; returning false
                           // there ends the response with only size / 2 of the promised bytes
                           // sent, e.g. 5 of 10.
                           if (offset > 0) return false;
                           sink.write(content.data(), content.size() / 2);
                           return true;
                         });
                   });
  }
  // "bytes first-last/*": the bytes asked for, of a file of unknown size.
  static std::string range_header(std::uint64_t first, std::uint64_t last) {
    return "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/*";
  }
  // A 206 naming the bytes first..last, with `body` as given.
  static void send_range(httplib::Response& res, std::uint64_t first, std::uint64_t last,
                         std::string body) {
    res.set_header("Content-Range", range_header(first, last));
    send_exactly(res, 206, std::move(body));
  }
  // The body as given: the server would otherwise cut every answer to the request's Range.
  static void send_exactly(httplib::Response& res, int status, std::string body) {
    res.status = status;
    // A chunked provider sends the body untouched, which lets tests answer with more bytes, fewer
    // bytes or other bytes than the Range asked for.
    res.set_chunked_content_provider("application/octet-stream",
                                     [body](std::size_t, httplib::DataSink& sink) {
                                       sink.write(body.data(), body.size());
                                       sink.done();
                                       return true;
                                     });
  }
  int max_in_flight() const { return max_in_flight_.load(); }
  // Holds every request until this many have been in flight at once (or 2 s have passed),
  // so a limit is reached whatever the timing.
  void hold_until_in_flight(int n) {
    // Set before the job starts; handlers read it under the same mutex each time they are woken.
    std::lock_guard lock(mutex_);
    gate_ = n;
  }

 private:
  std::mutex mutex_;
  std::condition_variable gate_open_;
  // 0 holds nothing, as the peak is always at least 0.
  int gate_ = 0;
  int in_flight_ = 0;
  // Atomic so max_in_flight() can read it without taking the mutex.
  std::atomic<int> max_in_flight_{0};
  // Last, so it stops (and joins its handlers, which use the members above) first.
  FakeServer server_;
};

struct Fixture {
  // First, so it is removed only once the server has stopped and joined its handlers,
  // which may use its paths.
  Sandbox box;
  FakeDrive drive;
  // The drive's server under a shorter name; its handlers and request log are the ones the tests
  // inspect.
  FakeServer& server = drive.server();
  EventRecorder recorder;
  platform::AppHandle app = testing::test_app(recorder);
  // Shared with each run's job; a test that cancels more than one run gives each run its own.
  std::shared_ptr<JobCancel> cancel = std::make_shared<JobCancel>();
  runtime::Sleeper sleeper = runtime::real_sleeper();  // the client's retry waits
  // What the process's jobs share, shared by every job of the test.
  std::shared_ptr<CopyShared> shared = std::make_shared<CopyShared>();

  Fixture() {
    // A fixed clock of 1,700,000,000 seconds since the epoch, so the {date} of an archive name is
    // "1700000000", as the archive tests expect.
    app.wall_clock = [] {
      return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    };
  }

  // A OneDrive item at "/name" with no provider id, landing at out/name in the sandbox; `archive`
  // asks for an old destination to be archived before the new file lands.
  CopyItem item(const std::string& name, std::uint64_t size,
                std::optional<std::string> hash = std::nullopt, bool archive = false) {
    return CopyItem{"/" + name, std::nullopt, size, std::move(hash), (box / "out" / name).string(),
                    archive};
  }

  // `folder`: the folder chosen for every item, as sync_dir gives it.
  std::uint64_t run(std::vector<CopyItem> items, CopyOptions options, fsys::path folder = {}) {
    // Each run builds a fresh OneDrive client for the fake server, using the fixture's sleeper for
    // its retry waits.
    auto drive_client = onedrive::OneDriveClient::create("token", server.origin());
    drive_client.sleeper = sleeper;
    auto client = remote::ProviderClient(std::move(drive_client));
    // The job runs inside the cancel's scope until it ends; only the count of failed files is
    // returned, and the cancel tests show a cancelled file is not counted.
    return testing::run_task(cancel->scope(run_copy_job(app, std::move(client), std::move(items),
                                                        std::move(options), cancel, shared, {}, {},
                                                        std::move(folder))))
        .failed;
  }

  // Payloads of every event recorded so far, across all runs of this fixture; each event must be a
  // transfer-progress one.
  std::vector<std::string> payloads() const {
    std::vector<std::string> out;
    for (const auto& e : recorder.events()) {
      EXPECT_EQ(e.name, "transfer-progress");
      out.push_back(e.payload);
    }
    return out;
  }

  // Every file anywhere in the sandbox whose name ends with .quarlane-part, found by a recursive
  // walk.
  std::vector<std::string> leftover_partials() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fsys::recursive_directory_iterator(box.path(), ec);
         it != fsys::recursive_directory_iterator(); ++it) {
      if (it->path().string().ends_with(".quarlane-part")) out.push_back(it->path().string());
    }
    return out;
  }
};

// Builds a payload exactly as the job emits it, keys in order; `message` is inserted raw, so its
// default is JSON null and a text must come quoted. event("/a.bin", 0, 10, "queued", "idle") gives
// {"remote_path":"/a.bin","transferred":0,"total":10,"status":"queued","checksum":"idle","message":null}.
std::string event(const std::string& path, std::uint64_t transferred, std::uint64_t total,
                  const std::string& status, const std::string& checksum,
                  const std::string& message = "null") {
  return R"({"remote_path":")" + path + R"(","transferred":)" + std::to_string(transferred) +
         R"(,"total":)" + std::to_string(total) + R"(,"status":")" + status + R"(","checksum":")" +
         checksum + R"(","message":)" + message + "}";
}

// Connections, chunk size in bytes, verification and the archive name template, in CopyOptions'
// order.
CopyOptions options(std::uint64_t connections, std::uint64_t chunk, bool verify,
                    std::string tpl = "_Archive/{name}_{date}") {
  return CopyOptions{connections, chunk, verify, std::move(tpl)};
}

// curl's "closed with 12 bytes remaining" (or "1 byte remaining") with N for the count,
// which varies.
std::string without_remaining_count(std::string text) {
  // E.g. "closed with 12 bytes remaining to read" becomes "closed with N bytes remaining to read";
  // "1 byte remaining" takes the plural form too.
  const std::string head = "closed with ";
  for (auto at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
    const auto digits = at + head.size();
    const auto end = text.find_first_not_of("0123456789", digits);
    // No digits after the head, or digits running to the end of the text, leave that occurrence as
    // it is; an occurrence already replaced has N where digits would be, so it is skipped.
    if (end == digits || end == std::string::npos) continue;
    for (const std::string tail : {" bytes remaining", " byte remaining"}) {
      if (text.compare(end, tail.size(), tail) == 0) {
        text.replace(at, end + tail.size() - at, "closed with N bytes remaining");
        break;
      }
    }
  }
  return text;
}

// Makes a range wait for its answer until every byte before it has been written, so the
// ranges finish in order whatever the timing.
struct InOrder {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t written = 0;

  void watch(platform::AppHandle& app) {
    // Wraps the app's emit: the event goes out first, then the highest transferred count seen is
    // recorded and every waiting range is woken.
    app.emit = [this, emit = app.emit](std::string_view name, std::string payload) {
      const auto transferred = Json::parse(payload)["transferred"].get<std::uint64_t>();
      emit(name, std::move(payload));
      std::lock_guard lock(mutex);
      written = std::max(written, transferred);
      changed.notify_all();
    };
  }
  std::function<void(std::uint64_t)> wait() {
    // A range from `first` waits until some event reports at least `first` bytes written; with
    // 4-byte chunks, range 4-7 waits for transferred 4 and range 8-9 for 8.
    return [this](std::uint64_t first) {
      std::unique_lock lock(mutex);
      changed.wait_for(lock, std::chrono::seconds(30), [&] { return written >= first; });
    };
  }
};

// Chunk 4 splits the ten bytes into ranges 0-3, 4-7 and 8-9, so downloading reports 0, 4, 8 and
// 10; InOrder makes the ranges finish in that order, and the checksum stays "idle" until
// verification.
TEST(CopyJob, TenByteFileSendsTheExactEventSequence) {
  Fixture f;
  InOrder order;
  order.watch(f.app);
  const std::string content = "0123456789";
  f.drive.add("a.bin", content, order.wait());
  const auto failed = f.run({f.item("a.bin", 10, quickxor(content))}, options(2, 4, true));
  EXPECT_EQ(failed, 0u);
  const std::vector<std::string> expected = {
      event("/a.bin", 0, 10, "queued", "idle"),
      event("/a.bin", 0, 10, "downloading", "idle"),
      event("/a.bin", 4, 10, "downloading", "idle"),
      event("/a.bin", 8, 10, "downloading", "idle"),
      event("/a.bin", 10, 10, "downloading", "idle"),
      event("/a.bin", 10, 10, "verifying", "verifying"),
      event("/a.bin", 10, 10, "done", "verified"),
  };
  EXPECT_EQ(f.payloads(), expected);
  EXPECT_EQ(Sandbox::read(f.box / "out/a.bin"), content);
  const auto requests = f.server.requests();
  ASSERT_EQ(requests.size(), 3u);
  std::vector<std::string> ranges;
  for (const auto& r : requests) ranges.push_back(r.header("Range"));
  // Sorted, as two connections may send the ranges in either order.
  std::sort(ranges.begin(), ranges.end());
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=0-3", "bytes=4-7", "bytes=8-9"}));
  EXPECT_TRUE(f.leftover_partials().empty());
}

TEST(CopyJob, EveryRangeIsAskedForOnlyOnceItsPartialFileHasItsFullSize) {
  Fixture f;
  std::mutex mutex;
  std::vector<std::string> found;  // per range asked for: the size of its file's partial file
  // Returns a range hook for `name` that records, as each range is asked for, the size of that
  // file's partial file, named like "a.bin.<n>.quarlane-part". The sizes 10 and 3 show each
  // partial file already has its full length before any of its ranges is requested.
  auto look = [&](const std::string& name) {
    return [&, name](std::uint64_t first) {
      std::string size = "no partial file";
      std::error_code ec;
      for (auto it = fsys::directory_iterator(f.box / "out", ec);
           !ec && it != fsys::directory_iterator(); it.increment(ec)) {
        const auto file = it->path().filename().string();
        if (file.starts_with(name + ".") && file.ends_with(".quarlane-part")) {
          size = std::to_string(fsys::file_size(it->path(), ec));
        }
      }
      std::lock_guard lock(mutex);
      found.push_back(name + " from " + std::to_string(first) + ": " + size);
    };
  };
  f.drive.add("a.bin", "0123456789", look("a.bin"));
  f.drive.add("b.bin", "abc", look("b.bin"));
  // Chunk 4 gives a.bin three ranges and b.bin one; the items carry no hash.
  EXPECT_EQ(f.run({f.item("a.bin", 10), f.item("b.bin", 3)}, options(3, 4, false)), 0u);
  std::lock_guard lock(mutex);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"a.bin from 0: 10", "a.bin from 4: 10",
                                             "a.bin from 8: 10", "b.bin from 0: 3"}));
  EXPECT_EQ(Sandbox::read(f.box / "out/a.bin"), "0123456789");
  EXPECT_EQ(Sandbox::read(f.box / "out/b.bin"), "abc");
}

// The item's hash is of other bytes: the download completes, verification reports a mismatch at 10
// of 10, and the file's final error reports transferred 0 again.
TEST(CopyJob, HashMismatchFailsTheFileAndLeavesTheOldDestinationUntouched) {
  Fixture f;
  f.drive.add("a.bin", "0123456789");
  f.box.write("out/a.bin", "old content");
  const auto failed = f.run({f.item("a.bin", 10, quickxor("something else"))}, options(2, 4, true));
  EXPECT_EQ(failed, 1u);
  const auto events = f.payloads();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[events.size() - 3], event("/a.bin", 10, 10, "verifying", "verifying"));
  EXPECT_EQ(events[events.size() - 2],
            event("/a.bin", 10, 10, "error", "mismatch", R"("content hash mismatch")"));
  EXPECT_EQ(events.back(), event("/a.bin", 0, 10, "error", "idle",
                                 R"("provider API error: content hash mismatch for /a.bin")"));
  EXPECT_EQ(Sandbox::read(f.box / "out/a.bin"), "old content");
  EXPECT_TRUE(f.leftover_partials().empty());
}

// Runs every case in one fixture, one job per case; `requests_expected` is false where the
// destination is refused before any range is asked for.
TEST(CopyJob, FileFailuresAreReportedWithTheirTextsAndLeaveNothingBehind) {
  struct Case {
    std::string what;
    CopyItem item;
    std::vector<std::string> last_events;  // the file's final events
    bool requests_expected;
  };
  Fixture f;
  // Every range of long.bin gets one extra "+", so a 4-byte range arrives as 5 bytes.
  f.drive.add("long.bin", "0123456789ab", {}, "+");
  f.drive.missing("gone.bin");
  f.drive.breaks_off("cut.bin", "0123456789");
  f.drive.add("folder.bin", "0123456789");
  // folder.bin's destination is a folder with content, which must survive the failed copy.
  fsys::create_directories(f.box / "out/folder.bin/inside");
  ASSERT_EQ(::mkfifo((f.box / "out/fifo.bin").c_str(), 0644), 0);
  f.box.write("elsewhere.bin", "keep");
  // link.bin's destination is a link to a file outside out, and that file must keep its content.
  fsys::create_symlink(f.box / "elsewhere.bin", f.box / "out/link.bin");
  const std::string out = (f.box / "out").string();
  const std::vector<Case> cases = {
      {"a range body longer than asked",
       f.item("long.bin", 12),
       {event("/long.bin", 0, 12, "error", "idle",
              R"("provider API error: long range read: 5 of 4 bytes")")},
       true},
      {"a range that breaks off after part of its body was written",
       f.item("cut.bin", 10),
       {event(
           "/cut.bin", 0, 10, "error", "idle",
           R"("network error: error decoding response body for url ()" + f.server.origin() +
               R"(/me/drive/root:/cut.bin:/content): transfer closed with N bytes remaining to read")")},
       true},
      {"a range the provider refuses",
       f.item("gone.bin", 10),
       {event(
           "/gone.bin", 0, 10, "error", "idle",
           R"("provider API error: HTTP 404 Not Found: {\"error\":{\"code\":\"itemNotFound\"}}")")},
       true},
      {"a destination that climbs out of its folder",
       CopyItem{"/up.bin", std::nullopt, 10, std::nullopt, out + "/../up.bin", false},
       {event("/up.bin", 0, 10, "error", "idle",
              R"("i/o error: destination path leaves its folder through \"..\": )" + out +
                  R"(/../up.bin")")},
       false},
      {"a destination named like a partial file",
       CopyItem{"/x.mov.quarlane-part", std::nullopt, 10, std::nullopt,
                out + "/x.mov.quarlane-part", false},
       {event("/x.mov.quarlane-part", 0, 10, "error", "idle",
              R"("i/o error: destination name ends with .quarlane-part: )" + out +
                  R"(/x.mov.quarlane-part")")},
       false},
      {"a destination ending with a separator",
       CopyItem{"/slash.bin", std::nullopt, 10, std::nullopt, out + "/slash.bin/", false},
       {event("/slash.bin", 0, 10, "error", "idle",
              R"("i/o error: destination path does not end with a file name: )" + out +
                  R"(/slash.bin/")")},
       false},
      {"a destination ending with a separator and a dot",
       CopyItem{"/dot.bin", std::nullopt, 10, std::nullopt, out + "/dot.bin/.", false},
       {event("/dot.bin", 0, 10, "error", "idle",
              R"("i/o error: destination path does not end with a file name: )" + out +
                  R"(/dot.bin/.")")},
       false},
      {"a destination with a NUL character",
       CopyItem{"/nul.bin", std::nullopt, 10, std::nullopt, out + std::string("/a\0b", 4), false},
       {event("/nul.bin", 0, 10, "error", "idle",
              R"("i/o error: destination path contains a NUL character")")},
       false},
      {"a destination that is an existing folder",
       f.item("folder.bin", 10),
       {event("/folder.bin", 0, 10, "error", "idle",
              R"("i/o error: destination is not a regular file: )" + out + R"(/folder.bin")")},
       false},
      {"a destination that is a FIFO",
       f.item("fifo.bin", 10),
       {event("/fifo.bin", 0, 10, "error", "idle",
              R"("i/o error: destination is not a regular file: )" + out + R"(/fifo.bin")")},
       false},
      {"a destination that is a link",
       f.item("link.bin", 10),
       {event("/link.bin", 0, 10, "error", "idle",
              R"("i/o error: destination is not a regular file: )" + out + R"(/link.bin")")},
       false},
      {"a relative destination",
       CopyItem{"/rel.bin", std::nullopt, 10, std::nullopt, "quarlane-relative-out/rel.bin", false},
       {event("/rel.bin", 0, 10, "error", "idle",
              R"("i/o error: destination path is not absolute: quarlane-relative-out/rel.bin")")},
       false},
      {"a size no disk can hold, with a chunk as large",
       CopyItem{"/huge.bin", std::nullopt, 1ull << 62, std::nullopt, out + "/huge.bin", false},
       {event("/huge.bin", 0, 1ull << 62, "error", "idle", R"("i/o error: File too large")")},
       false},
  };
  for (const auto& c : cases) {
    // Events accumulate across runs in this fixture; `seen` marks where this case's events begin.
    const auto seen = f.payloads().size();
    // Only the huge item's size exceeds 100, so it asks for a single chunk as large as itself;
    // every other item uses 4-byte chunks.
    const auto failed = f.run({c.item}, options(3, c.item.size > 100 ? c.item.size : 4, false));
    EXPECT_EQ(failed, 1u) << c.what;
    auto events = f.payloads();
    events.erase(events.begin(), events.begin() + static_cast<long>(seen));
    // How much of a broken-off body arrived before the close varies, and curl names the rest.
    for (auto& e : events) e = without_remaining_count(e);
    ASSERT_GE(events.size(), c.last_events.size()) << c.what;
    EXPECT_EQ(std::vector<std::string>(events.end() - static_cast<long>(c.last_events.size()),
                                       events.end()),
              c.last_events)
        << c.what;
    const auto requests = f.server.requests();
    const bool asked = std::any_of(requests.begin(), requests.end(), [&](const auto& r) {
      // Whether any request named this item; its paths look like
      // "/me/drive/root:/long.bin:/content".
      return r.path.find(":" + c.item.remote_path + ":") != std::string::npos;
    });
    EXPECT_EQ(asked, c.requests_expected) << c.what;
    EXPECT_TRUE(f.leftover_partials().empty()) << c.what;
  }
  // Nothing was created for the refused destinations: no up.bin above out, no file with the
  // partial suffix, and no folder for the relative path in the working directory.
  EXPECT_FALSE(fsys::exists(f.box / "up.bin"));
  EXPECT_FALSE(fsys::exists(f.box / "out/long.bin"));
  EXPECT_FALSE(fsys::exists(f.box / "out/slash.bin"));
  EXPECT_FALSE(fsys::exists(f.box / "out/dot.bin"));
  // The folder, the FIFO and the link at their destinations are still what they were, and the
  // link's target keeps its content.
  EXPECT_TRUE(fsys::is_directory(f.box / "out/folder.bin/inside"));
  EXPECT_FALSE(fsys::exists(f.box / "out/x.mov.quarlane-part"));
  EXPECT_TRUE(fsys::is_fifo(f.box / "out/fifo.bin"));
  EXPECT_TRUE(fsys::is_symlink(f.box / "out/link.bin"));
  EXPECT_EQ(Sandbox::read(f.box / "elsewhere.bin"), "keep");
  EXPECT_FALSE(fsys::exists("quarlane-relative-out"));
}

TEST(CopyJob, EveryLegalNameLengthCopies) {
  Fixture f;
  // é in UTF-8, two bytes.
  const std::string e_acute = "\xC3\xA9";
  std::string two_byte;  // 254 bytes of two-byte characters, then one more byte
  for (int i = 0; i < 127; ++i) two_byte += e_acute;
  // 240, 250 and 255 bytes of one letter, and 127 × 2 + 1 = 255 bytes of mostly two-byte
  // characters.
  const std::vector<std::string> names = {std::string(240, 'a'), std::string(250, 'b'),
                                          std::string(255, 'c'), two_byte + "d"};
  std::vector<CopyItem> items;
  for (const auto& name : names) {
    f.drive.add(name, "0123456789");
    items.push_back(f.item(name, 10));
  }
  EXPECT_EQ(f.run(items, options(2, 4, false)), 0u);
  for (const auto& name : names) {
    EXPECT_EQ(Sandbox::read(f.box / "out" / name), "0123456789") << name.size() << " bytes";
  }
  // No event carries an error status.
  for (const auto& e : f.payloads()) EXPECT_EQ(e.find("\"error\""), std::string::npos) << e;
  EXPECT_TRUE(f.leftover_partials().empty());
}

// An empty job emits nothing; an empty file with chunk 0 still goes through queued, downloading,
// verifying and done, asks the server for nothing, and creates its destination.
TEST(CopyJob, EmptyFileAndEmptyJob) {
  Fixture f;
  EXPECT_EQ(f.run({}, options(2, 4, true)), 0u);
  EXPECT_TRUE(f.payloads().empty());
  EXPECT_EQ(f.run({f.item("empty.bin", 0, quickxor(""))}, options(2, 0, true)), 0u);
  const std::vector<std::string> expected = {event("/empty.bin", 0, 0, "queued", "idle"),
                                             event("/empty.bin", 0, 0, "downloading", "idle"),
                                             event("/empty.bin", 0, 0, "verifying", "verifying"),
                                             event("/empty.bin", 0, 0, "done", "verified")};
  EXPECT_EQ(f.payloads(), expected);
  EXPECT_EQ(f.server.request_count(), 0u);
  EXPECT_TRUE(fsys::exists(f.box / "out/empty.bin"));
}

// The files in their steps at each moment, from the event order: a file is active from
// its first "downloading" to its "done" or "error".
std::size_t max_files_active(const std::vector<Json>& events) {
  // Keyed by remote path: "downloading" adds a file, "done" or "error" removes it, and the result
  // is the largest size the map reached.
  std::map<std::string, bool> active;
  std::size_t most = 0;
  for (const auto& e : events) {
    const auto path = e["remote_path"].get<std::string>();
    const auto status = e["status"].get<std::string>();
    if (status == "downloading") active[path] = true;
    if (status == "done" || status == "error") active.erase(path);
    most = std::max(most, active.size());
  }
  return most;
}

// Five 64-byte files in 8-byte chunks make eight ranges each, with 8 connections allowed. The
// drive holds requests until 12 are in flight, which one file alone cannot reach, so the peak is
// exactly 12 only if ranges of several files share the permits and never exceed them.
TEST(CopyJob, NeverMoreThanTwelveRequestsOrThreeFilesAtOnce) {
  Fixture f;
  std::vector<CopyItem> items;
  for (int i = 0; i < 5; ++i) {
    const std::string name = "f" + std::to_string(i) + ".bin";
    f.drive.add(name, std::string(64, static_cast<char>('a' + i)));
    items.push_back(f.item(name, 64));
  }
  f.drive.hold_until_in_flight(12);
  EXPECT_EQ(f.run(items, options(8, 8, false)), 0u);
  EXPECT_EQ(f.drive.max_in_flight(), 12);  // ranges of several files share the 12 permits
  // Parsed payloads, so their fields can be read.
  const auto events = f.recorder.payloads("transfer-progress");
  EXPECT_EQ(max_files_active(events), 3u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Sandbox::read(f.box / "out" / ("f" + std::to_string(i) + ".bin")),
              std::string(64, static_cast<char>('a' + i)));
  }
  // "queued" for every item first, in request order.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(events[i]["status"], "queued");
    EXPECT_EQ(events[i]["remote_path"], "/f" + std::to_string(i) + ".bin");
  }
}

// Frame.io items carry an asset id; download_url maps each id to a path on the fake storage
// server, which the drive serves and counts. Four files of eight ranges, held until 8 are in
// flight, show the Frame.io limits of 2 files and 8 permits.
TEST(CopyJob, FrameioJobsCopyTwoFilesAndEightRequestsAtOnce) {
  Fixture f;
  testing::FakeFrameio frameio;
  std::vector<CopyItem> items;
  for (int i = 0; i < 4; ++i) {
    const std::string id = "asset-" + std::to_string(i);
    frameio.download_url(id, frameio.storage.origin() + "/s/" + id);
    f.drive.serve(frameio.storage, "/s/" + id, std::string(64, static_cast<char>('a' + i)));
    const std::string name = "v" + std::to_string(i) + ".mov";
    items.push_back(
        CopyItem{"/" + name, id, 64, std::nullopt, (f.box / "out" / name).string(), false});
  }
  f.drive.hold_until_in_flight(8);
  // The GraphQL URL points the client at the fake service; a link it cannot read gives no client.
  auto client = frameio::FrameioClient::from_link("https://f.io/share/abc", frameio.graphql_url());
  ASSERT_TRUE(client.has_value());
  EXPECT_EQ(testing::run_task(
                f.cancel->scope(run_copy_job(f.app, remote::ProviderClient(std::move(*client)),
                                             items, options(8, 8, false), f.cancel, f.shared)))
                .failed,
            0u);
  EXPECT_EQ(f.drive.max_in_flight(), 8);  // two files of eight ranges share the 8 permits
  EXPECT_EQ(max_files_active(f.recorder.payloads("transfer-progress")), 2u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Sandbox::read(f.box / "out" / ("v" + std::to_string(i) + ".mov")),
              std::string(64, static_cast<char>('a' + i)));
  }
}

// job_limits_for picks the limits from the variant's provider; none of these clients sends a
// request.
TEST(CopyJob, LimitsFollowTheClientsProvider) {
  struct Case {
    remote::ProviderClient client;
    std::size_t files, permits;
  };
  const std::vector<Case> cases = {
      {dropbox::DropboxClient::create("t", dropbox::DropboxBases{}), 3, 12},
      {onedrive::OneDriveClient::create("t", "http://127.0.0.1:1"), 3, 12},
      {frameio::FrameioClient{}, 2, 8},
  };
  for (const auto& c : cases) {
    const auto limits = job_limits_for(c.client);
    // The variant index names the failing case.
    EXPECT_EQ(limits.files_at_once, c.files) << c.client.index();
    EXPECT_EQ(limits.connection_permits, c.permits) << c.client.index();
  }
}

// Six 40-byte files in 4-byte chunks; a cancel stops the copy silently, with no error, no done, no
// file started after it and nothing left at any destination.
TEST(CopyJob, CancelStopsDownloadingFilesAndSkipsTheRestSilently) {
  testing::Gate cancelled;  // outlives the fake server's handlers
  Fixture f;
  std::vector<CopyItem> items;
  for (int i = 0; i < 6; ++i) {
    const std::string name = "c" + std::to_string(i) + ".bin";
    // Only the first range of c0 answers at once; every other one waits for the cancel.
    f.drive.add(name, std::string(40, 'x'), [&cancelled, i](std::uint64_t first) {
      if (i != 0 || first != 0) cancelled.pass();
    });
    items.push_back(f.item(name, 40));
  }
  // The cancel arrives with the first range written.
  auto emit = f.app.emit;
  f.app.emit = [emit, cancel = f.cancel, &cancelled](std::string_view name, std::string payload) {
    // With chunk 4, transferred 4 is c0's first range written; the cancel is requested before the
    // gate opens, so the held ranges answer into a cancelled job.
    if (payload.find(R"("transferred":4,)") != std::string::npos) {
      cancel->request();
      cancelled.open();
    }
    emit(name, std::move(payload));
  };
  // Cancelled files are not counted as failed.
  EXPECT_EQ(f.run(items, options(2, 4, false)), 0u);
  const auto events = f.recorder.payloads("transfer-progress");
  for (const auto& e : events) {
    EXPECT_NE(e["status"], "error") << e.dump();
    EXPECT_NE(e["status"], "done") << e.dump();
    if (e["status"] == "downloading") {
      // Paths sort as /c0 to /c5, so only c0, c1 and c2, the three files the job may run at once,
      // may have begun downloading.
      EXPECT_LT(e["remote_path"].get<std::string>(), "/c3")
          << "a file started after the cancel: " << e.dump();
    }
  }
  EXPECT_TRUE(f.leftover_partials().empty());
  for (const auto& item : items) EXPECT_FALSE(fsys::exists(item.dest_path)) << item.dest_path;
}

// A cancel must end the job at once whether its only request is still unanswered or the job is
// waiting out a 429's Retry-After; `answered` and `requests` show that it waited for neither.
TEST(CopyJob, ACancelDropsRequestsInFlightAndRetryWaits) {
  struct Case {
    std::string what;
    bool busy;  // the first answer is a 429 asking for a 30 s wait
  };
  const std::vector<Case> cases = {{"a server that never answers", false},
                                   {"a Retry-After wait", true}};
  for (const auto& c : cases) {
    testing::Gate held;  // never opened before the job has answered; outlives the server
    Fixture f;
    std::atomic<int> requests{0}, answered{0};
    f.server.handle("GET", "/me/drive/root:/s.bin:/content",
                    [&](const httplib::Request&, httplib::Response& res) {
                      // In the busy case the first request gets a 429 asking for 30 s; any later
                      // request cancels the job and then waits at `held`, which opens only after
                      // the job has returned.
                      if (++requests == 1 && c.busy) {
                        res.status = 429;
                        res.set_header("Retry-After", "30");
                        return;
                      }
                      f.cancel->request();  // while this request is in flight
                      held.pass();
                      ++answered;
                      FakeDrive::send_range(res, 0, 9, "0123456789");
                    });
    if (c.busy) {
      // The cancel comes as the wait begins.
      f.sleeper = [cancel = f.cancel](std::chrono::milliseconds wait) -> Task<void> {
        cancel->request();
        co_await runtime::sleep_for(wait);
      };
    }
    f.box.write("out/s.bin", "old");
    // One 10-byte range over one connection; the cancelled file is not counted as failed.
    EXPECT_EQ(f.run({f.item("s.bin", 10)}, options(1, 10, false)), 0u) << c.what;
    EXPECT_EQ(answered.load(), 0) << c.what << ": the job answered only after the server did";
    EXPECT_EQ(requests.load(), 1) << c.what << ": the cancelled request or wait went on";
    // Lets the held handler finish before the fixture and its server are torn down.
    held.open();
    for (const auto& e : f.recorder.payloads("transfer-progress")) {
      EXPECT_TRUE(e["status"] == "queued" || e["status"] == "downloading")
          << c.what << ": " << e.dump();
    }
    EXPECT_EQ(Sandbox::read(f.box / "out/s.bin"), "old") << c.what;
    EXPECT_TRUE(f.leftover_partials().empty()) << c.what;
  }
}

// Serves ranges of `content` whose Content-Range is made by `header` from the range asked
// for; the body is the bytes that header names.
void serve_ranges(
    FakeServer& server, const std::string& path, std::string content,
    std::function<std::pair<std::uint64_t, std::string>(std::uint64_t first, std::uint64_t last)>
        header) {
  // `header` maps the asked range to the first byte served and the Content-Range text; asked for
  // 4-7 under first_four, the answer is bytes 0-3 of content labelled "bytes 0-3/20".
  server.handle(
      "GET", path, [content, header](const httplib::Request& req, httplib::Response& res) {
        std::uint64_t first = 0, last = 0;
        std::sscanf(req.get_header_value("Range").c_str(), "bytes=%lu-%lu", &first, &last);
        const auto [from, value] = header(first, last);
        // The Content-Range is the test's own, not the server's.
        const_cast<httplib::Request&>(req).ranges.clear();
        res.set_header("Content-Range", value);
        // The body always has the asked length, taken from `from`.
        FakeDrive::send_exactly(res, 206, content.substr(from, last - first + 1));
      });
}

TEST(CopyJob, AnswersNamingOtherBytesOrAnotherFileSizeFailTheFile) {
  struct Case {
    std::string what;
    bool frameio;
    std::function<std::pair<std::uint64_t, std::string>(std::uint64_t, std::uint64_t)> header;
    std::string message;
    std::size_t waits;
  };
  const std::string content = "0123456789abcdefghij";
  // Every range is answered with the first four bytes, which only the first range asked for.
  const auto first_four = [](std::uint64_t, std::uint64_t) {
    // Right for range 0-3 only.
    return std::pair<std::uint64_t, std::string>{0, "bytes 0-3/20"};
  };
  // The asked bytes under a total of 24, though the item says the file has 20.
  const auto grown = [](std::uint64_t first, std::uint64_t last) {
    return std::pair<std::uint64_t, std::string>{
        first, "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/24"};
  };
  const std::string shifted =
      R"("provider API error: wrong range read: Content-Range \"bytes 0-3/20\" for bytes 4-7")";
  const std::string changed =
      R"("provider API error: the remote file's size changed: expected 20 bytes, the server has 24")";
  // An answer with other bytes is retried, with five waits recorded before the file fails; a
  // changed size fails the file with no wait.
  const std::vector<Case> cases = {
      {"onedrive, other bytes", false, first_four, shifted, 5},
      {"onedrive, a longer file", false, grown, changed, 0},
      {"frameio, other bytes", true, first_four, shifted, 5},
      {"frameio, a longer file", true, grown, changed, 0},
  };
  for (const auto& c : cases) {
    Fixture f;
    testing::FakeFrameio frameio;
    testing::RecordingSleeper sleeper;
    // The same check runs through both providers' clients, each retrying on a recording sleeper.
    remote::ProviderClient client;
    if (c.frameio) {
      frameio.download_url("asset", frameio.storage.origin() + "/s/asset");
      serve_ranges(frameio.storage, "/s/asset", content, c.header);
      client = *frameio::FrameioClient::from_link("https://f.io/share/abc", frameio.graphql_url(),
                                                  sleeper.sleeper());
    } else {
      serve_ranges(f.server, "/me/drive/root:/a.bin:/content", content, c.header);
      auto onedrive = onedrive::OneDriveClient::create("token", f.server.origin());
      onedrive.sleeper = sleeper.sleeper();
      client = std::move(onedrive);
    }
    CopyItem item = f.item("a.bin", 20);
    if (c.frameio) item.id = "asset";
    const auto failed =
        testing::run_task(f.cancel->scope(run_copy_job(f.app, client, {item}, options(1, 4, false),
                                                       f.cancel, f.shared)))
            .failed;
    EXPECT_EQ(failed, 1u) << c.what;
    const auto events = f.payloads();
    ASSERT_FALSE(events.empty()) << c.what;
    EXPECT_EQ(events.back(), event("/a.bin", 0, 20, "error", "idle", c.message)) << c.what;
    EXPECT_EQ(sleeper.waits().size(), c.waits) << c.what;
    // Nothing lands: no destination and no partial file.
    EXPECT_FALSE(fsys::exists(f.box / "out/a.bin")) << c.what;
    EXPECT_TRUE(f.leftover_partials().empty()) << c.what;
  }
}

// A range whose body is not its asked length must fail the file before any of its bytes are
// reported, so the only events are queued, downloading and the error.
TEST(CopyJob, ARangeOfAnotherLengthFailsTheFileAndNoEventCountsBytesNotWritten) {
  struct Case {
    std::string what;
    std::uint64_t size;
    std::uint64_t chunk;
    int status;  // 206 naming the range asked for, or 200 (the whole file)
    // The body of the range first..last, cut from the file's content.
    std::function<std::string(const std::string& content, std::uint64_t first, std::uint64_t last)>
        body;
    std::string message;
  };
  // The exact bytes first..last.
  const auto exact = [](const std::string& content, std::uint64_t first, std::uint64_t last) {
    return content.substr(first, last - first + 1);
  };
  const std::vector<Case> cases = {
      // Without a byte count per range the two errors cancel out: 32,768 bytes in all.
      {"two ranges, the first 1,000 bytes short and the second 1,000 long", 32768, 16384, 206,
       [exact](const std::string& content, std::uint64_t first, std::uint64_t last) {
         // Range 0-16383 gets 15,384 bytes and range 16384-32767 gets 17,384, together 32,768.
         const std::string bytes = exact(content, first, last);
         return first == 0 ? bytes.substr(0, bytes.size() - 1000) : bytes + std::string(1000, 'x');
       },
       R"("network error: short range read: 15384 of 16384 bytes")"},
      {"one range 1,000 bytes long", 10000, 10000, 206,
       [exact](const std::string& content, std::uint64_t first, std::uint64_t last) {
         return exact(content, first, last) + std::string(1000, 'x');
       },
       R"("provider API error: long range read: 11000 of 10000 bytes")"},
      {"a 200 of the whole file, 1,000 bytes long", 10000, 10000, 200,
       [](const std::string& content, std::uint64_t, std::uint64_t) {
         return content + std::string(1000, 'x');
       },
       R"("provider API error: long range read: 11000 of 10000 bytes")"},
  };
  for (const auto& c : cases) {
    Fixture f;
    std::string content;
    // Content cycles through a..z, so byte i is 'a' + i % 26.
    for (std::uint64_t i = 0; i < c.size; ++i) content += static_cast<char>('a' + i % 26);
    f.server.handle("GET", "/me/drive/root:/a.bin:/content",
                    [&c, content](const httplib::Request& req, httplib::Response& res) {
                      std::uint64_t first = 0, last = 0;
                      std::sscanf(req.get_header_value("Range").c_str(), "bytes=%lu-%lu", &first,
                                  &last);
                      // Clearing the parsed ranges keeps the server from trimming or relabelling
                      // the answer to fit the request's Range.
                      const_cast<httplib::Request&>(req).ranges.clear();
                      // A 200 stands for the whole file and carries no Content-Range.
                      if (c.status == 206) {
                        res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                            std::to_string(last) + "/" +
                                                            std::to_string(content.size()));
                      }
                      FakeDrive::send_exactly(res, c.status, c.body(content, first, last));
                    });
    // One range at a time, so the first range's error is the file's.
    EXPECT_EQ(f.run({f.item("a.bin", c.size)}, options(1, c.chunk, false)), 1u) << c.what;
    EXPECT_EQ(f.payloads(), (std::vector<std::string>{
                                event("/a.bin", 0, c.size, "queued", "idle"),
                                event("/a.bin", 0, c.size, "downloading", "idle"),
                                event("/a.bin", 0, c.size, "error", "idle", c.message),
                            }))
        << c.what;
    EXPECT_FALSE(fsys::exists(f.box / "out/a.bin")) << c.what;
    EXPECT_TRUE(f.leftover_partials().empty()) << c.what;
  }
}

// JobCancel's landing rules: request() returns without waiting for a last step under way, runs its
// settle callback only after that step ends, and land() refuses any step asked for after the
// cancel, returning false without running it.
TEST(CopyJob, ACancelIsSettledAfterALastStepUnderWayAndLetsNoneStartAfterIt) {
  JobCancel cancel;
  testing::Gate in_step;   // open: counts the step's arrival
  testing::Gate asking;    // open: counts the cancel's start
  testing::Gate step_end;  // opened once the cancel has been asked for
  // Both are open from the start, so passing them only counts an arrival; step_end stays shut to
  // hold the step.
  in_step.open();
  asking.open();
  std::mutex mutex;
  std::vector<std::string> order;
  auto note = [&](const std::string& what) {
    std::lock_guard lock(mutex);
    order.push_back(what);
  };
  std::thread landing([&] {
    EXPECT_TRUE(cancel.land([&] {
      in_step.pass();
      step_end.pass();
      note("renamed");
    }));
  });
  // The step is under way before the cancel is asked for.
  ASSERT_TRUE(in_step.wait_for_arrivals(1));
  std::thread canceller([&] {
    asking.pass();
    cancel.request([&] { note("cancel settled"); });
    note("cancel returned");
  });
  ASSERT_TRUE(asking.wait_for_arrivals(1));
  canceller.join();  // the cancel itself never waits for the step
  // Releases the step only after the cancel has returned, so "cancel returned" precedes "renamed".
  step_end.open();
  landing.join();
  EXPECT_EQ(order, (std::vector<std::string>{"cancel returned", "renamed", "cancel settled"}));
  EXPECT_FALSE(cancel.land([&] { note("renamed after the cancel"); }));
  EXPECT_EQ(order.size(), 3u);
}

// Two jobs land a file on the same destination at once, each archiving what is there; the landing
// hook holds the first to reach renaming until the other is queued behind it or renaming too, and
// the test expects it queued.
TEST(CopyJob, TwoJobsLandingOnOneDestinationTakeTurnsSoEveryDoneFileIsKept) {
  // The second job's way to the destination's folder: the same path, or a link to it.
  for (const std::string second : {"out", "link"}) {
    Fixture f;
    f.drive.add("one.bin", "first new");
    f.drive.add("two.bin", "second new");
    f.box.write("out/a.bin", "old");
    fsys::create_directory_symlink(f.box / "out", f.box / "link");
    // The first last step to arrive waits, its old file archived and its rename next, until
    // the other job's step has arrived too: queued for the destination, or inside with it.
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    bool queued = false;
    // Runs at each landing stage; waking on every stage lets the held job see the other one
    // arrive.
    auto observe = [&](LandingStage stage) {
      std::unique_lock lock(mutex);
      if (stage == LandingStage::queued) queued = true;
      if (stage == LandingStage::renaming) ++inside;
      changed.notify_all();
      if (stage == LandingStage::renaming && inside == 1) {
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return queued || inside >= 2; });
      }
    };
    auto copy = [&](const std::string& remote, const std::string& folder) {
      auto client =
          remote::ProviderClient(onedrive::OneDriveClient::create("token", f.server.origin()));
      // A job state built directly, with the date text for archive names and the fixture's shared
      // state, so copy_file can run without run_copy_job.
      auto job =
          std::make_shared<CopyJobState>(f.app, std::move(client), options(1, 16, false),
                                         "1700000000", std::make_shared<JobCancel>(), 12, f.shared);
      job->observe_landing = observe;
      // Sizes of "first new" (9 bytes) and "second new" (10).
      auto item = f.item(remote, remote == "one.bin" ? 9 : 10, std::nullopt, true);
      item.dest_path = (f.box / folder / "a.bin").string();
      // Opens the destination's folder as a job would; copy_file writes beneath the place it
      // returns.
      auto place = open_job_folders({item.dest_path}, {}, true).places.at(0);
      auto strand = asio::make_strand(testing::test_runtime().executor());
      // copy_file runs on a strand of the test runtime, and each call blocks its own thread until
      // its file is done.
      testing::run_task(asio::co_spawn(strand, copy_file(job, item, place), asio::use_awaitable));
      return std::pair{job->copied.load(), job->failed.load()};
    };
    auto one = std::async(std::launch::async, copy, "one.bin", "out");
    auto two = std::async(std::launch::async, copy, "two.bin", second);
    const auto counts = std::vector{one.get(), two.get()};
    EXPECT_EQ(counts, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 0}, {1, 0}}))
        << second;
    EXPECT_TRUE(queued) << second;
    // Every file is at the destination or archived: nothing was renamed over.
    std::vector<std::string> kept = {Sandbox::read(f.box / "out/a.bin")};
    for (const auto& e : fsys::directory_iterator(f.box / "out/_Archive"))
      kept.push_back(Sandbox::read(e.path()));
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{"first new", "old", "second new"})) << second;
    EXPECT_TRUE(f.leftover_partials().empty()) << second;
  }
}

// The cancel is requested as verification begins; the file then never lands or archives, and is
// not counted as failed.
TEST(CopyJob, ACancelDuringVerificationKeepsTheDestinationAsItWas) {
  Fixture f;
  f.drive.add("v.bin", "0123456789");
  f.box.write("out/v.bin", "old");
  auto emit = f.app.emit;
  f.app.emit = [emit, cancel = f.cancel](std::string_view name, std::string payload) {
    if (payload.find(R"("status":"verifying")") != std::string::npos) cancel->request();
    emit(name, std::move(payload));
  };
  EXPECT_EQ(f.run({f.item("v.bin", 10, quickxor("0123456789"), true)}, options(2, 4, true)), 0u);
  const auto events = f.recorder.payloads("transfer-progress");
  ASSERT_FALSE(events.empty());
  // Verifying is the last event: no done and no error follow the cancel.
  EXPECT_EQ(events.back()["status"], "verifying");
  EXPECT_EQ(Sandbox::read(f.box / "out/v.bin"), "old");
  EXPECT_FALSE(fsys::exists(f.box / "out/_Archive"));
  EXPECT_TRUE(f.leftover_partials().empty());
}

// A 401 on a range renews the token once and resends that range, and later ranges send the renewed
// token; if that token is refused too, the file fails with the 401 and there is no second renewal.
TEST(CopyJob, ARangeRefusedWith401IsSentOnceMoreWithARenewedTokenThatLaterRangesSend) {
  struct Case {
    std::string what;
    std::string accepted;  // the one token the server takes
    std::uint64_t failed;
    std::vector<std::string> authorizations;
    std::string last_event;
  };
  const std::string content = "0123456789abcdef";
  // 16 bytes in 4-byte chunks: range 0-3 goes with the old token, then with the new one, and the
  // other three ranges with the new one, five requests in all.
  const std::vector<Case> cases = {
      {"renewed",
       "Bearer new",
       0,
       {"Bearer old", "Bearer new", "Bearer new", "Bearer new", "Bearer new"},
       event("/a.bin", 16, 16, "done", "idle")},
      {"refused again",
       "Bearer none",
       1,
       {"Bearer old", "Bearer new"},
       event("/a.bin", 0, 16, "error", "idle",
             R"("provider API error: HTTP 401 Unauthorized: expired")")},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.server.handle(
        "GET", "/me/drive/root:/a.bin:/content",
        [&c, content](const httplib::Request& req, httplib::Response& res) {
          if (req.get_header_value("Authorization") != c.accepted) {
            FakeDrive::send_exactly(res, 401, "expired");
            return;
          }
          std::uint64_t first = 0, last = 0;
          std::sscanf(req.get_header_value("Range").c_str(), "bytes=%lu-%lu", &first, &last);
          FakeDrive::send_range(res, first, last, content.substr(first, last - first + 1));
        });
    auto refused = std::make_shared<std::vector<std::string>>();
    // Records the token handed in for renewal and always answers "new".
    provider::TokenRenewal renew =
        [refused](std::string token) -> Task<Result<std::string, std::string>> {
      refused->push_back(std::move(token));
      co_return success(std::string("new"));
    };
    auto client =
        remote::ProviderClient(onedrive::OneDriveClient::create("old", f.server.origin()));
    const auto failed = testing::run_task(f.cancel->scope(run_copy_job(
                                              f.app, std::move(client), {f.item("a.bin", 16)},
                                              options(1, 4, false), f.cancel, f.shared, {}, renew)))
                            .failed;
    EXPECT_EQ(failed, c.failed) << c.what;
    std::vector<std::string> sent;
    for (const auto& r : f.server.requests()) sent.push_back(r.header("Authorization"));
    EXPECT_EQ(sent, c.authorizations) << c.what;
    // Renewal was asked for once, with the refused token, in both cases.
    EXPECT_EQ(*refused, std::vector<std::string>{"old"}) << c.what;
    EXPECT_EQ(f.payloads().back(), c.last_event) << c.what;
    if (c.failed == 0) {
      EXPECT_EQ(Sandbox::read(f.box / "out/a.bin"), content) << c.what;
    }
    EXPECT_TRUE(f.leftover_partials().empty()) << c.what;
  }
}

// Both old files archive under the default template, whose {name} is "clip" for each and whose
// date is fixed; the second archive name gets "_2", so neither overwrites the other.
TEST(CopyJob, DefaultTemplateKeepsBothOldVersionsOfOneName) {
  Fixture f;
  f.drive.add("clip.mov", "new mov");
  f.drive.add("clip.mp4", "new mp4");
  f.box.write("out/clip.mov", "old mov");
  f.box.write("out/clip.mp4", "old mp4");
  // One file at a time would be enough here; the names would clash either way.
  EXPECT_EQ(
      f.run({f.item("clip.mov", 7, std::nullopt, true), f.item("clip.mp4", 7, std::nullopt, true)},
            options(1, 16, false)),
      0u);
  EXPECT_EQ(Sandbox::read(f.box / "out/clip.mov"), "new mov");
  EXPECT_EQ(Sandbox::read(f.box / "out/clip.mp4"), "new mp4");
  std::vector<std::string> archived = {Sandbox::read(f.box / "out/_Archive/clip_1700000000"),
                                       Sandbox::read(f.box / "out/_Archive/clip_1700000000_2")};
  // Sorted, as either old file may be archived first.
  std::sort(archived.begin(), archived.end());
  EXPECT_EQ(archived, (std::vector<std::string>{"old mov", "old mp4"}));
}

// A file that fails, or is cancelled, after its download began must leave the old destination in
// place and create no archive folder, though the item asks for archiving.
TEST(CopyJob, FailedCopyLeavesTheFileToArchiveInPlaceAndArchivesNothing) {
  struct Case {
    std::string what;
    std::string name;
    std::optional<std::string> hash;
  };
  Fixture f;
  testing::RecordingSleeper waits;  // the retries of the cut body wait on it, not on the clock
  f.sleeper = waits.sleeper();
  f.drive.missing("gone.bin");
  f.drive.cut("cut.bin", "0123456789");
  f.drive.add("bad.bin", "0123456789");
  f.drive.add("stop.bin", "0123456789");
  // The cancel arrives with the first range of stop.bin written.
  auto emit = f.app.emit;
  // Captures the fixture, so it cancels whichever JobCancel f.cancel holds at that moment; the
  // text matches stop.bin's first 4 bytes written.
  f.app.emit = [emit, &f](std::string_view name, std::string payload) {
    if (payload.find(R"("/stop.bin","transferred":4,)") != std::string::npos) f.cancel->request();
    emit(name, std::move(payload));
  };
  const std::vector<Case> cases = {
      {"a range the provider refuses", "gone.bin", std::nullopt},
      {"a body cut short", "cut.bin", std::nullopt},
      {"a content hash mismatch", "bad.bin", quickxor("something else")},
      {"a cancel after the first range", "stop.bin", std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh cancel for each case, so the stop.bin cancel cannot reach another case's job.
    f.cancel = std::make_shared<JobCancel>();
    const std::string old = "old bytes of " + c.name;
    const auto dest = f.box.write("out/" + c.name, old);
    const auto failed = f.run({f.item(c.name, 10, c.hash, true)}, options(1, 4, true));
    // The cancelled file is not counted as failed.
    EXPECT_EQ(failed, c.name == "stop.bin" ? 0u : 1u) << c.what;
    EXPECT_EQ(Sandbox::read(dest), old) << c.what;
    EXPECT_FALSE(fsys::exists(f.box / "out/_Archive")) << c.what;
    EXPECT_TRUE(f.leftover_partials().empty()) << c.what;
  }
}

// A template whose archive name ends with .quarlane-part is refused, so the file fails and the old
// destination stays.
TEST(CopyJob, ArchiveFailureFailsTheFileAndLeavesTheOldDestination) {
  Fixture f;
  f.drive.add("clip.mov", "new mov");
  f.box.write("out/clip.mov", "old mov");
  EXPECT_EQ(f.run({f.item("clip.mov", 7, std::nullopt, true)},
                  options(1, 16, false, "{name}.quarlane-part")),
            1u);
  EXPECT_EQ(Sandbox::read(f.box / "out/clip.mov"), "old mov");
  const auto events = f.recorder.payloads("transfer-progress");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["status"], "error");
  // rfind at 0 checks only that the message starts with this text.
  EXPECT_EQ(events.back()["message"].get<std::string>().rfind(
                "i/o error: archive name ends with .quarlane-part", 0),
            0u);
  EXPECT_TRUE(f.leftover_partials().empty());
}

// Archive names longer than a file name may be are shortened to exactly kMaxNameBytes, keeping the
// template's tail; a template that cannot give a valid name fails the file before any request and
// leaves out holding only its old file.
TEST(CopyJob, LongNamesAreArchivedUnderFittedNamesAndATemplateThatCannotNameFailsBeforeAnyRequest) {
  struct Case {
    std::string what;
    std::string name;
    std::string tpl;
    std::string archived_tail;  // the archive's file name ends with it; empty: the file fails
    std::string error;          // the file's error, after "i/o error: "
  };
  // 251 + 4 = 255 bytes, already the most a name may have before the template adds to it.
  const std::string long_name = std::string(251, 'n') + ".mov";
  // 2 + 253 = 255 bytes; under "{name}.{ext}.old" even an empty name gives 1 + 253 + 4 = 258
  // bytes.
  const std::string long_ext = "a." + std::string(253, 'x');
  // In the last case {name} of "hidden.bin" is "hidden", so the folder would be
  // "hidden.quarlane-part".
  const std::vector<Case> cases = {
      {"the default template", long_name, "_Archive/{name}_{date}", "_1700000000", ""},
      {"a template keeping the extension", long_name, "{name}.{ext}.old", ".mov.old", ""},
      {"an extension that leaves the name no room", long_ext, "{name}.{ext}.old", "",
       "archive name does not fit in 255 bytes, however short the name: ." + std::string(253, 'x') +
           ".old"},
      {"a template naming no file", "plain.bin", "/", "", R"(archive name names no file: \"/\")"},
      {"a folder named like a partial file", "hidden.bin", "{name}.quarlane-part/x", "",
       "archive folder ends with .quarlane-part: OUT/hidden.quarlane-part/x"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.drive.add(c.name, "new");
    const auto dest = f.box.write("out/" + c.name, "old");
    const auto failed =
        f.run({f.item(c.name, 3, std::nullopt, true)}, options(1, 16, false, c.tpl));
    // Every regular file under out other than the destination, i.e. the archive if one was made.
    std::vector<fsys::path> others;
    for (const auto& e : fsys::recursive_directory_iterator(f.box / "out")) {
      if (e.is_regular_file() && e.path() != dest) others.push_back(e.path());
    }
    if (c.archived_tail.empty()) {
      EXPECT_EQ(failed, 1u) << c.what;
      std::string error = c.error;
      // OUT stands for the sandbox's out folder in the expected text.
      if (const auto at = error.find("OUT"); at != std::string::npos)
        error.replace(at, 3, (f.box / "out").string());
      EXPECT_EQ(f.payloads().back(),
                event("/" + c.name, 0, 3, "error", "idle", "\"i/o error: " + error + "\""))
          << c.what;
      EXPECT_EQ(f.server.request_count(), 0u) << c.what;
      EXPECT_EQ(Sandbox::read(dest), "old") << c.what;
      EXPECT_TRUE(others.empty()) << c.what;
      // out holds only the old file: no archive folder was made.
      EXPECT_EQ(std::distance(fsys::directory_iterator(f.box / "out"), fsys::directory_iterator()),
                1)
          << c.what;
      continue;
    }
    EXPECT_EQ(failed, 0u) << c.what;
    EXPECT_EQ(Sandbox::read(dest), "new") << c.what;
    ASSERT_EQ(others.size(), 1u) << c.what;
    EXPECT_EQ(Sandbox::read(others[0]), "old") << c.what;
    EXPECT_TRUE(others[0].filename().string().ends_with(c.archived_tail)) << others[0];
    EXPECT_EQ(others[0].filename().string().size(), kMaxNameBytes) << others[0];
  }
}

// Links planted at partial names the job may pick must not be followed: their target keeps its
// bytes while the copy still lands.
TEST(CopyJob, ALinkPlantedAtThePartialNameIsNeverWrittenThrough) {
  Fixture f;
  f.drive.add("a.bin", "new bytes");
  const auto target = f.box.write("secret.txt", "keep");
  fsys::create_directories(f.box / "out");
  const fsys::path dest = f.box / "out/a.bin";
  // The next partial numbers of this process, each a link to the file outside.
  const std::string peek = f.shared->partials->path_for(dest).filename().string();
  // path_for gives "a.bin.<n>.quarlane-part"; n is read back from it, and links are planted at n +
  // 1 to n + 3.
  const std::uint64_t n = std::stoull(peek.substr(std::string("a.bin.").size()));
  for (std::uint64_t k = 1; k <= 3; ++k) {
    fsys::create_symlink(target, f.box / ("out/a.bin." + std::to_string(n + k) + ".quarlane-part"));
  }
  EXPECT_EQ(f.run({f.item("a.bin", 9)}, options(1, 4, false)), 0u);
  EXPECT_EQ(Sandbox::read(dest), "new bytes");
  EXPECT_EQ(Sandbox::read(target), "keep");
}

TEST(CopyJob, ADestinationFolderSwappedForALinkDuringTheCopyKeepsBothFoldersAsTheyWere) {
  Fixture f;
  f.box.write("out/a.bin", "old");
  f.box.write("other/a.bin", "other's");
  // Once the partial file exists, its folder moves away and a link to another takes its place.
  f.drive.add("a.bin", "new bytes", [&f](std::uint64_t) {
    fsys::rename(f.box / "out", f.box / "moved");
    fsys::create_directory_symlink(f.box / "other", f.box / "out");
  });
  // The swap makes the file fail, and both the moved old file and the other folder's file stay
  // unchanged.
  EXPECT_EQ(f.run({f.item("a.bin", 9, std::nullopt, true)}, options(1, 16, false)), 1u);
  EXPECT_EQ(Sandbox::read(f.box / "moved/a.bin"), "old");
  EXPECT_EQ(Sandbox::read(f.box / "other/a.bin"), "other's");
  EXPECT_TRUE(f.leftover_partials().empty());
}

// Each case plants a relative link to a folder and copies one item, with or without a chosen
// folder; a link leading out of that folder fails the file, one staying inside is followed, and
// nothing ever appears in "outside".
TEST(CopyJob, NothingIsWrittenOrMovedThroughALinkOutOfTheChosenFolder) {
  struct Case {
    std::string what;
    std::pair<std::string, std::string> link;  // a link and its target, below the sandbox
    std::string folder;  // the folder chosen for every item; empty: each item's own
    std::string dest;    // an old file is there when the item archives
    bool archive;
    std::string error;     // after "i/o error: ", BOX for the sandbox; empty: the file lands
    std::string landed;    // where the new bytes are
    std::string archived;  // where the old ones are
  };
  const std::vector<Case> cases = {
      {"a folder below the chosen one that leads out",
       {"dest/Footage", "outside"},
       "dest",
       "dest/Footage/evil.desktop",
       false,
       "destination path leaves its folder through a link: BOX/dest/Footage",
       "",
       ""},
      {"a link out above folders still to be made",
       {"dest/Footage", "outside"},
       "dest",
       "dest/Footage/new/evil.desktop",
       false,
       "destination path leaves its folder through a link: BOX/dest/Footage",
       "",
       ""},
      {"an archive folder that leads out",
       {"out/_Archive", "outside"},
       "",
       "out/notes.txt",
       true,
       "archive folder leaves the destination's folder through a link: BOX/out/_Archive",
       "",
       "out/notes.txt"},
      {"a link that stays inside the chosen folder",
       {"dest/Footage", "dest/Real"},
       "dest",
       "dest/Footage/clip.mov",
       true,
       "",
       "dest/Real/clip.mov",
       "dest/Real/_Archive/clip_1700000000"},
      {"a chosen folder named with a trailing separator",
       {"dest/Footage", "dest/Real"},
       "dest/",
       "dest/Footage/clip.mov",
       false,
       "",
       "dest/Real/clip.mov",
       ""},
      {"a chosen folder that is a link itself",
       {"dest", "real"},
       "dest",
       "dest/Footage/clip.mov",
       true,
       "",
       "real/Footage/clip.mov",
       "real/Footage/_Archive/clip_1700000000"},
      {"a destination's own folder that is a link itself",
       {"out", "real"},
       "",
       "out/clip.mov",
       true,
       "",
       "real/clip.mov",
       "real/_Archive/clip_1700000000"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.drive.add("file", "new bytes");
    fsys::create_directories(f.box / "outside");
    const auto& [link, target] = c.link;
    fsys::create_directories(f.box / target);
    fsys::create_directories((f.box / link).parent_path());
    // Relative, as a link another member of a shared folder plants would be.
    fsys::create_directory_symlink(fsys::relative(f.box / target, (f.box / link).parent_path()),
                                   f.box / link);
    // An old file exists only where the item archives.
    if (c.archive) f.box.write(c.dest, "old");
    CopyItem item{"/file", std::nullopt, 9, std::nullopt, (f.box / c.dest).string(), c.archive};
    // An empty folder string means no chosen folder, so each item's own folder is the bound.
    const auto failed =
        f.run({item}, options(1, 16, false), c.folder.empty() ? fsys::path() : f.box / c.folder);
    if (c.error.empty()) {
      EXPECT_EQ(failed, 0u) << c.what;
      EXPECT_EQ(Sandbox::read(f.box / c.landed), "new bytes") << c.what;
    } else {
      EXPECT_EQ(failed, 1u) << c.what;
      std::string error = c.error;
      // BOX stands for the sandbox root.
      error.replace(error.find("BOX"), 3, f.box.path().string());
      EXPECT_EQ(f.payloads().back(),
                event("/file", 0, 9, "error", "idle", "\"i/o error: " + error + "\""))
          << c.what;
    }
    if (!c.archived.empty()) {
      EXPECT_EQ(Sandbox::read(f.box / c.archived), "old") << c.what;
    }
    EXPECT_TRUE(fsys::is_empty(f.box / "outside")) << c.what;
    EXPECT_TRUE(f.leftover_partials().empty()) << c.what;
  }
}

// Eight files go into one folder; once the first is done, that folder is renamed and a link to
// "other" takes its path. The seven files still to come must fail rather than follow the new path,
// with or without verification or a chosen folder.
TEST(CopyJob, AJobWritesOnlyBeneathTheFolderItOpenedWhenItStarted) {
  struct Case {
    std::string what;
    std::string chosen;  // the folder chosen for every item; empty: each item's own
    std::string below;   // the items' folder below "proj"
    bool verify;
  };
  const std::vector<Case> cases = {
      {"each item's own folder", "", "", false},
      {"each item's own folder, verified", "", "", true},
      {"one folder for every item", "proj", "Sub/", false},
      {"one folder for every item, verified", "proj", "Sub/", true},
  };
  for (const auto& c : cases) {
    Fixture f;
    fsys::create_directories(f.box / "other");
    // The other files' answers wait until the first file is done and its folder swapped.
    std::mutex mutex;
    std::condition_variable changed;
    bool swapped = false;
    auto after_swap = [&](std::uint64_t) {
      std::unique_lock lock(mutex);
      changed.wait_for(lock, std::chrono::seconds(30), [&] { return swapped; });
    };
    std::vector<CopyItem> items;
    for (int i = 0; i < 8; ++i) {
      const std::string name = "f" + std::to_string(i) + ".bin";
      const std::string content = "content " + std::to_string(i);
      // f0 answers at once; every other file's ranges wait for the swap.
      f.drive.add(name, content, i == 0 ? std::function<void(std::uint64_t)>() : after_swap);
      items.push_back(CopyItem{"/" + name, std::nullopt, content.size(), quickxor(content),
                               (f.box / "proj" / (c.below + name)).string(), false});
    }
    // Once the first file is done, the chosen folder moves away and a link to another
    // folder takes its path.
    auto emit = f.app.emit;
    f.app.emit = [&, emit](std::string_view name, std::string payload) {
      const bool done = payload.find(R"("status":"done")") != std::string::npos;
      emit(name, std::move(payload));
      std::lock_guard lock(mutex);
      if (done && !swapped) {
        fsys::rename(f.box / "proj", f.box / "proj.old");
        // A relative link, resolved inside the sandbox to other.
        fsys::create_directory_symlink("other", f.box / "proj");
        swapped = true;
        changed.notify_all();
      }
    };
    EXPECT_EQ(f.run(items, options(1, 16, c.verify), c.chosen.empty() ? "" : f.box / c.chosen), 7u)
        << c.what;
    std::vector<std::string> errors;
    for (const auto& e : f.recorder.payloads("transfer-progress")) {
      if (e["status"] == "error") errors.push_back(e["message"].get<std::string>());
    }
    // The folder named is the items' own: with below "" the path box/proj/ gives box/proj, with
    // "Sub/" box/proj/Sub/ gives box/proj/Sub.
    const std::string moved =
        "i/o error: destination folder was moved or replaced during the copy: " +
        (f.box / "proj" / c.below).parent_path().string();
    EXPECT_EQ(errors, std::vector<std::string>(7, moved)) << c.what;
    EXPECT_TRUE(fsys::is_empty(f.box / "other")) << c.what;
    // proj.old holds f0.bin alone, plus the Sub folder when there is one: 1 or 2 entries.
    EXPECT_EQ(std::distance(fsys::recursive_directory_iterator(f.box / "proj.old"),
                            fsys::recursive_directory_iterator()),
              c.below.empty() ? 1 : 2)
        << c.what << ": the first file alone";
    EXPECT_TRUE(f.leftover_partials().empty()) << c.what;
  }
}

// Verification must hash the file the download wrote, not whatever its path or folder names once
// verification has begun.
TEST(CopyJob, VerificationHashesTheFileTheCopyWroteWhateverItsPathNamesMeanwhile) {
  struct Case {
    std::string what;
    std::string served;  // what the server answers; the item's hash is of "good bytes"
    std::function<void(Fixture&)> meanwhile;  // when verification starts
    std::string error;                        // the file's last event's message
  };
  // In the first case the partial file is replaced by rename with one holding the expected bytes,
  // and the mismatch still found shows the written file itself is hashed; in the second, renaming
  // out away makes the job report the moved folder.
  const std::vector<Case> cases = {
      {"the partial file's name given the expected bytes", "wrong byte",
       [](Fixture& f) {
         for (const auto& e : fsys::directory_iterator(f.box / "out")) {
           if (!e.path().string().ends_with(".quarlane-part")) continue;
           const auto planted = f.box.write("planted", "good bytes");
           fsys::rename(planted, e.path());
         }
       },
       "provider API error: content hash mismatch for /a.bin"},
      {"the destination folder renamed", "good bytes",
       [](Fixture& f) { fsys::rename(f.box / "out", f.box / "moved"); },
       "i/o error: destination folder was moved or replaced during the copy: OUT"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.drive.add("a.bin", c.served);
    fsys::create_directories(f.box / "out");
    auto emit = f.app.emit;
    f.app.emit = [&f, &c, emit](std::string_view name, std::string payload) {
      if (payload.find(R"("status":"verifying")") != std::string::npos) c.meanwhile(f);
      emit(name, std::move(payload));
    };
    EXPECT_EQ(f.run({f.item("a.bin", 10, quickxor("good bytes"))}, options(1, 4, true)), 1u)
        << c.what;
    std::string error = c.error;
    if (const auto at = error.find("OUT"); at != std::string::npos)
      error.replace(at, 3, (f.box / "out").string());
    const auto events = f.recorder.payloads("transfer-progress");
    ASSERT_FALSE(events.empty()) << c.what;
    EXPECT_EQ(events.back()["status"], "error") << c.what;
    EXPECT_EQ(events.back()["message"], error) << c.what;
    EXPECT_FALSE(fsys::exists(f.box / "out/a.bin")) << c.what;
    EXPECT_FALSE(fsys::exists(f.box / "moved/a.bin")) << c.what;
    EXPECT_TRUE(f.leftover_partials().empty()) << c.what;
  }
}

// Within one job the first item to name a destination keeps it; later items naming the same file,
// also through "." or a link to its folder, fail before any request, with two events each.
TEST(CopyJob, EachFileOfAJobHasItsOwnDestinationAndTheFirstToNameOneTakesIt) {
  Fixture f;
  f.drive.add("one.bin", "first");
  f.drive.add("two.bin", "second");
  f.drive.add("three.bin", "third");
  f.drive.add("other.bin", "other");
  f.drive.add("link.bin", "linked");
  const std::string dest = (f.box / "out/a.bin").string();
  // Another way to the same folder, as a link or a bind mount gives it.
  fsys::create_directories(f.box / "out");
  // A relative link, so link/a.bin is out/a.bin by another path.
  fsys::create_directory_symlink("out", f.box / "link");
  auto item = [&](const std::string& name, const std::string& to) {
    return CopyItem{"/" + name, std::nullopt, 5, std::nullopt, to, false};
  };
  const std::vector<CopyItem> items = {item("one.bin", dest), item("two.bin", dest),
                                       item("three.bin", (f.box / "out/./a.bin").string()),
                                       item("other.bin", (f.box / "out/b.bin").string()),
                                       item("link.bin", (f.box / "link/a.bin").string())};
  EXPECT_EQ(f.run(items, options(1, 16, false)), 3u);
  EXPECT_EQ(Sandbox::read(dest), "first");
  EXPECT_EQ(Sandbox::read(f.box / "out/b.bin"), "other");
  const auto events = f.payloads();
  for (const auto& [name, to] :
       {std::pair{"two.bin", dest}, std::pair{"three.bin", (f.box / "out/./a.bin").string()},
        std::pair{"link.bin", (f.box / "link/a.bin").string()}}) {
    EXPECT_NE(
        std::find(
            events.begin(), events.end(),
            event(std::string("/") + name, 0, 5, "error", "idle",
                  "\"i/o error: another file of this copy has the same destination: " + to + "\"")),
        events.end())
        << name;
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [&](const std::string& e) {
                              return e.find(std::string("\"/") + name + "\"") != std::string::npos;
                            }),
              2)
        << name << ": queued, then failed";
  }
  // No range was asked for any refused item.
  for (const auto& r : f.server.requests()) {
    EXPECT_TRUE(r.path.find("two.bin") == std::string::npos &&
                r.path.find("three.bin") == std::string::npos &&
                r.path.find("link.bin") == std::string::npos)
        << r.path;
  }
  EXPECT_TRUE(f.leftover_partials().empty());
}

// A partial file two hours old in the destination folder is removed by the job, which still copies
// its own file.
TEST(CopyJob, StalePartialsAreSweptBeforeTheFilesStart) {
  Fixture f;
  f.drive.add("a.bin", "abc");
  const auto stale = f.box.write("out/old.mov.3.quarlane-part", "x");
  fsys::last_write_time(stale, fsys::file_time_type::clock::now() - std::chrono::hours(2));
  // The job's clock is the real one here: the file's age is measured against it.
  f.app.wall_clock = runtime::real_wall_clock();
  EXPECT_EQ(f.run({f.item("a.bin", 3)}, options(1, 16, false)), 0u);
  EXPECT_FALSE(fsys::exists(stale));
  EXPECT_EQ(Sandbox::read(f.box / "out/a.bin"), "abc");
}

}  // namespace
}  // namespace quarlane::engine
