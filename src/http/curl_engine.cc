// The libcurl bridge: a few transfer threads ("lanes"), each running a curl multi handle;
// requests arrive through a lane's command queue (woken with curl_multi_wakeup) and
// complete by posting their handler to the awaiting task's executor. One thread cannot
// keep up with a dozen fast ranged downloads (it both receives and hands on every byte),
// so a client's requests are spread over the lanes. libcurl cannot share connections
// between threads, so a client's pool holds one share handle per lane and each of its
// connections belongs to one lane. The read time-out is ours: curl's low-speed limit
// would average over a window, but a transfer may stay silent at most read_timeout at a
// time. A transfer its sink has paused is not timed; it resumes through its lane's
// command queue, as curl_easy_pause must be called on the lane's thread.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/system_executor.hpp>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "base/log.h"
#include "http/ca_bundle.h"
#include "http/http.h"

namespace quarlane::http {
namespace {

using Clock = std::chrono::steady_clock;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Transfer {
  std::uint64_t id = 0;
  std::size_t lane = 0;
  std::shared_ptr<HttpClient> client;  // keeps the connection pool alive
  HttpClient::Pool* pool = nullptr;    // the client's
  std::unique_ptr<CURL, EasyDeleter> easy;
  std::unique_ptr<curl_slist, SlistDeleter> header_list;
  Request request;
  Response response;
  std::optional<HttpClient::Handler> handler;    // emplaced, never assigned (see complete)
  std::shared_ptr<runtime::OutsideCalls> calls;  // of the awaiting task's runtime
  ResumeFn resume;                               // handed to a pausing sink
  bool paused_by_sink = false;
  // Waiting for its request's start gate: listed as active, not yet in the multi handle.
  bool held = false;
  Clock::time_point last_activity;
  std::chrono::milliseconds read_timeout{};
  std::size_t body_bytes = 0;
  bool head_received = false;
  std::optional<BodyUse> body_use;  // chosen at the first body byte
  bool body_too_large = false;
  bool sink_refused = false;
  bool stopped_after_head = false;
  char error_buffer[CURL_ERROR_SIZE] = {};
};

// A final status: neither an interim 1xx answer nor a 3xx that may still be followed.
bool is_final_status(int status) {
  return status >= 200 && status <= 599 && (status < 300 || status > 399);
}

BodyUse body_use_for(const Request& request, int status) {
  if (request.stop_after_head) return BodyUse::Skip;
  if (request.body_use) return request.body_use(status);
  return request.body_sink || request.pausing_sink ? BodyUse::Sink : BodyUse::Keep;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->last_activity = Clock::now();
  std::string_view line(data, n);
  if (line.size() >= 2 && line.substr(line.size() - 2) == "\r\n") {
    line.remove_suffix(2);
  } else if (!line.empty() && line.back() == '\n') {
    line.remove_suffix(1);
  }
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response in a redirect chain: only the final one's headers are kept.
    t->response.headers.clear();
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      t->response.status = std::atoi(std::string(line.substr(space + 1, 3)).c_str());
    }
    return n;
  }
  if (line.empty()) {
    t->head_received = true;
    // A body the caller does not want is not waited for: the status line decides.
    if (is_final_status(t->response.status) &&
        body_use_for(t->request, t->response.status) == BodyUse::Skip) {
      t->body_use = BodyUse::Skip;
      t->stopped_after_head = true;
      return 0;
    }
    return n;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  t->response.headers.push_back(Header{std::string(line.substr(0, colon)), std::string(value)});
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->last_activity = Clock::now();
  t->head_received = true;
  if (!t->body_use) t->body_use = body_use_for(t->request, t->response.status);
  if (*t->body_use == BodyUse::Skip) {
    t->stopped_after_head = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (t->body_bytes + n > t->request.max_body_bytes) {
    t->body_too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (*t->body_use == BodyUse::Sink && t->request.pausing_sink) {
    switch (t->request.pausing_sink(std::string_view(data, n), t->resume)) {
      case SinkAnswer::Taken:
        t->body_bytes += n;
        return n;
      case SinkAnswer::Stop:
        t->sink_refused = true;
        return CURL_WRITEFUNC_ERROR;
      case SinkAnswer::Later:
        t->paused_by_sink = true;
        return CURL_WRITEFUNC_PAUSE;
    }
  }
  t->body_bytes += n;
  if (*t->body_use == BodyUse::Sink) {
    if (!t->request.body_sink(std::string_view(data, n))) {
      t->sink_refused = true;
      return CURL_WRITEFUNC_ERROR;
    }
    return n;
  }
  if (t->response.body.empty()) {
    // One allocation of the announced length (within the cap) instead of doubling as the
    // body grows: large range bodies would otherwise hold up to twice their size.
    curl_off_t announced = -1;
    if (curl_easy_getinfo(t->easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) ==
            CURLE_OK &&
        announced > 0 && static_cast<std::uint64_t>(announced) <= t->request.max_body_bytes) {
      t->response.body.reserve(static_cast<std::size_t>(announced));
    }
  }
  t->response.body.append(data, n);
  return n;
}

std::string describe_url(const Transfer& t) {
  char* effective = nullptr;
  curl_easy_getinfo(t.easy.get(), CURLINFO_EFFECTIVE_URL, &effective);
  return effective != nullptr ? effective : t.request.url;
}

int final_status(const Transfer& t) {
  return t.head_received && is_final_status(t.response.status) ? t.response.status : 0;
}

HttpError make_error(const Transfer& t, CURLcode code) {
  HttpError error;
  error.head_received = t.head_received;
  error.status = final_status(t);
  const std::string url = describe_url(t);
  const std::string detail = t.error_buffer[0] != '\0' ? t.error_buffer : curl_easy_strerror(code);
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      error.kind = ErrorKind::Connect;
      error.message = "error sending request for url (" + url + "): " + detail;
      break;
    case CURLE_OPERATION_TIMEDOUT:
      error.kind = ErrorKind::Timeout;
      error.message = "operation timed out for url (" + url + "): " + detail;
      break;
    default:
      error.kind = ErrorKind::Other;
      error.message = (t.head_received ? "error decoding response body for url ("
                                       : "error sending request for url (") +
                      url + "): " + detail;
      break;
  }
  return error;
}

}  // namespace

// The connection pool of one HttpClient: per lane, a curl share handle for connections,
// DNS and TLS sessions, used only on that lane's thread, and the number of the client's
// transfers running there (new ones go to the least busy lane, which spreads a client's
// connections evenly and keeps their number to what it runs at once).
struct HttpClient::Pool {
  struct PerLane {
    CURLSH* share = nullptr;
    std::size_t active = 0;
  };
  std::mutex mutex;  // guards the counts; requests start on any thread
  std::unique_ptr<PerLane[]> lanes;
  std::size_t lane_count = 0;
  std::size_t next = 0;  // where ties start, so they rotate

  std::size_t pick() {
    std::lock_guard lock(mutex);
    const std::size_t start = next++ % lane_count;
    std::size_t best = start;
    for (std::size_t i = 1; i < lane_count; ++i) {
      const std::size_t lane = (start + i) % lane_count;
      if (lanes[lane].active < lanes[best].active) best = lane;
    }
    ++lanes[best].active;
    return best;
  }

  void done(std::size_t lane) {
    std::lock_guard lock(mutex);
    --lanes[lane].active;
  }
};

namespace {

class Lane {
 public:
  static constexpr long kMaxIdleConnections = 64;

  Lane() : multi_(curl_multi_init()) {
    // Idle connections are kept up to this many (and closed after the idle time-out).
    // libcurl's default limit follows the number of running transfers, so the last
    // transfers of a batch would close the connections the next batch could reuse.
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kMaxIdleConnections);
    thread_ = std::thread([this] { loop(); });
    thread_id_ = thread_.get_id();
  }

  // A held transfer does not wake the thread: it is taken in with the command that
  // releases or cancels it, which comes after it. Once the lane is stopped, it fails at once.
  void add(std::unique_ptr<Transfer> transfer) {
    const bool wake = !transfer->held;
    auto* raw = transfer.release();
    if (!run_on_thread([this, raw] { begin(std::unique_ptr<Transfer>(raw)); }, wake)) {
      stopped(std::unique_ptr<Transfer>(raw));
    }
  }

  void cancel(std::uint64_t id) {
    run_on_thread([this, id] {
      auto it = active_.find(id);
      if (it == active_.end()) return;
      auto transfer = std::move(it->second);
      active_.erase(it);
      if (!transfer->held) curl_multi_remove_handle(multi_, transfer->easy.get());
      complete(std::move(transfer), asio::error::operation_aborted, HttpError{});
    });
  }

  // Sends a transfer that waited for its start gate.
  void release(std::uint64_t id) {
    run_on_thread([this, id] {
      auto it = active_.find(id);
      if (it == active_.end() || !it->second->held) return;
      auto& t = it->second;
      t->held = false;
      if (curl_multi_add_handle(multi_, t->easy.get()) != CURLM_OK) {
        auto transfer = std::move(t);
        active_.erase(it);
        cannot_start(std::move(transfer));
        return;
      }
      t->last_activity = Clock::now();
    });
  }

  // Lets a transfer its sink paused go on; it may be paused again at once.
  void resume(std::uint64_t id) {
    run_on_thread([this, id] {
      auto it = active_.find(id);
      if (it == active_.end() || !it->second->paused_by_sink) return;
      Transfer& t = *it->second;
      t.paused_by_sink = false;
      t.last_activity = Clock::now();
      curl_easy_pause(t.easy.get(), CURLPAUSE_CONT);
    });
  }

  void release_share(CURLSH* share) {
    if (std::this_thread::get_id() == thread_id_) {
      cleanup_share(share);
      return;
    }
    // A stopped lane uses no share any more: it is released on the caller's thread.
    if (!run_on_thread([share] { cleanup_share(share); })) cleanup_share(share);
  }

  // Ends the thread and waits for it: the transfers it runs fail, the commands it was
  // sent still run on it, and later ones are refused. OpenSSL's exit handler frees locks
  // that a running transfer thread may still take, so this must come first.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    if (std::this_thread::get_id() != thread_id_) thread_.join();
  }

 private:
  // False when the lane is stopped: the command was not taken.
  bool run_on_thread(std::function<void()> command, bool wake = true) {
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return false;
      commands_.push_back(std::move(command));
    }
    if (wake) curl_multi_wakeup(multi_);
    return true;
  }

  // A share still in use keeps its connections open for good.
  static void cleanup_share(CURLSH* share) {
    if (const CURLSHcode code = curl_share_cleanup(share); code != CURLSHE_OK) {
      log_line(std::string("[http] connection pool not released: ") + curl_share_strerror(code));
    }
  }

  void begin(std::unique_ptr<Transfer> t) {
    CURL* easy = t->easy.get();
    // Attached here, as the share is released on this thread too: libcurl counts a
    // share's users without a lock.
    curl_easy_setopt(easy, CURLOPT_SHARE, t->pool->lanes[t->lane].share);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, t.get());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t->error_buffer);
    if (!t->held && curl_multi_add_handle(multi_, easy) != CURLM_OK) {
      cannot_start(std::move(t));
      return;
    }
    t->last_activity = Clock::now();
    active_.emplace(t->id, std::move(t));
  }

  void cannot_start(std::unique_ptr<Transfer> t) {
    HttpError error{ErrorKind::Other, false,
                    "error sending request for url (" + t->request.url + "): cannot start"};
    complete(std::move(t), {}, std::move(error));
  }

  void stopped(std::unique_ptr<Transfer> t) {
    HttpError error{
        ErrorKind::Other, t->head_received,
        "error sending request for url (" + t->request.url + "): the transfer threads are stopped",
        final_status(*t)};
    complete(std::move(t), {}, std::move(error));
  }

  // The last pass of a stopping lane, on its thread: what was sent before the stop runs,
  // then every transfer still here fails.
  void wind_down() {
    std::deque<std::function<void()>> commands;
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      commands.swap(commands_);
    }
    for (auto& c : commands) c();
    while (!active_.empty()) {
      auto transfer = std::move(active_.begin()->second);
      active_.erase(active_.begin());
      if (!transfer->held) curl_multi_remove_handle(multi_, transfer->easy.get());
      stopped(std::move(transfer));
    }
  }

  void loop() {
    for (;;) {
      std::deque<std::function<void()>> commands;
      bool stopping = false;
      {
        std::lock_guard lock(mutex_);
        commands.swap(commands_);
        stopping = stopping_;
      }
      for (auto& c : commands) c();
      if (stopping) {
        wind_down();
        return;
      }

      int running = 0;
      curl_multi_perform(multi_, &running);
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        Transfer* raw = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &raw);
        const CURLcode code = msg->data.result;
        curl_multi_remove_handle(multi_, msg->easy_handle);
        auto it = active_.find(raw->id);
        auto transfer = std::move(it->second);
        active_.erase(it);
        finish(std::move(transfer), code);
      }

      auto wait = std::chrono::milliseconds(1000);
      const auto now = Clock::now();
      for (auto it = active_.begin(); it != active_.end();) {
        Transfer& t = *it->second;
        if (t.paused_by_sink || t.held) {
          ++it;
          continue;
        }
        const auto deadline = t.last_activity + t.read_timeout;
        if (now >= deadline) {
          auto transfer = std::move(it->second);
          it = active_.erase(it);
          curl_multi_remove_handle(multi_, transfer->easy.get());
          HttpError error{ErrorKind::Timeout, transfer->head_received,
                          "operation timed out for url (" + describe_url(*transfer) +
                              "): no data received for " +
                              std::to_string(transfer->read_timeout.count()) + " ms",
                          final_status(*transfer)};
          complete(std::move(transfer), {}, std::move(error));
          continue;
        }
        wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - now + std::chrono::milliseconds(1)));
        ++it;
      }
      curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
  }

  void finish(std::unique_ptr<Transfer> t, CURLcode code) {
    if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && t->stopped_after_head)) {
      long status = 0;
      curl_easy_getinfo(t->easy.get(), CURLINFO_RESPONSE_CODE, &status);
      t->response.status = static_cast<int>(status);
      t->response.final_url = describe_url(*t);
      complete(std::move(t), {}, {});
      return;
    }
    HttpError error = make_error(*t, code);
    if (t->body_too_large) {
      error.kind = ErrorKind::BodyTooLarge;
      error.message = "error decoding response body for url (" + describe_url(*t) +
                      "): response body larger than " + std::to_string(t->request.max_body_bytes) +
                      " bytes";
    } else if (t->sink_refused) {
      error.kind = ErrorKind::Other;
      error.message = "error decoding response body for url (" + describe_url(*t) +
                      "): the receiver stopped the transfer";
    }
    complete(std::move(t), {}, std::move(error));
  }

  // Posts the completion to the awaiting task's executor. error == {} with an empty
  // HttpError message means success.
  void complete(std::unique_ptr<Transfer> t, boost::system::error_code ec, HttpError error) {
    // Move-constructed only: any_completion_handler's move assignment in Boost 1.81 wraps
    // the handler in itself without end.
    HttpClient::Handler handler(std::move(*t->handler));
    SendResult result =
        error.message.empty() ? SendResult(std::move(t->response)) : SendResult(std::move(error));
    // Drop the easy handle here, on the transfer thread, before the pool can go away.
    t->easy.reset();
    auto client = std::move(t->client);
    t->pool->done(t->lane);
    auto calls = std::move(t->calls);
    t.reset();
    client.reset();
    if (!calls->try_begin()) {
      // The task's runtime is shut down and the task abandoned: its handler holds the
      // task's frames and executor, which must not be touched from here any more.
      static_cast<void>(std::make_unique<HttpClient::Handler>(std::move(handler)).release());
      return;
    }
    {
      auto executor = asio::get_associated_executor(handler, asio::system_executor());
      asio::prefer(executor, asio::execution::blocking.never)
          .execute([handler = std::move(handler), ec, result = std::move(result)]() mutable {
            auto slot = asio::get_associated_cancellation_slot(handler);
            if (slot.is_connected()) slot.clear();
            std::move(handler)(ec, std::move(result));
          });
    }
    // Nothing here refers to the task's runtime any more.
    calls->end();
  }

  CURLM* multi_ = nullptr;
  std::mutex mutex_;
  std::deque<std::function<void()>> commands_;
  bool stopping_ = false;  // asked to stop; the thread ends at its next pass
  bool stopped_ = false;   // the thread has taken its last command
  std::unordered_map<std::uint64_t, std::unique_ptr<Transfer>> active_;
  std::thread thread_;         // last: starts once the rest is built
  std::thread::id thread_id_;  // read by any thread; thread_ itself is joined by stop()
};

// The lanes of the process: half the hardware threads, at least two and at most four.
// Never destroyed (a client may still be released while the process exits), but stopped
// at exit before OpenSSL's own exit handler runs.
class Engine {
 public:
  static Engine& instance() {
    static auto* engine = new Engine();
    return *engine;
  }

  // The engine when one was made; stopping must not make one.
  static Engine* existing() { return made.load(std::memory_order_acquire); }

  std::size_t size() const { return count_; }
  Lane& lane(std::size_t i) { return lanes_[i]; }
  std::uint64_t next_id() { return next_id_.fetch_add(1); }

  void stop() {
    for (std::size_t i = 0; i < count_; ++i) lanes_[i].stop();
  }

 private:
  Engine() : count_(std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 2, 4)) {
    // libcurl starts OpenSSL here, which registers its exit handler now; exit handlers
    // and static destructors run in the reverse order of their registration, so the one
    // registered below runs before OpenSSL's and before any static built from now on is
    // destroyed.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    lanes_ = std::make_unique<Lane[]>(count_);
    made.store(this, std::memory_order_release);
    std::atexit(stop_transfer_threads);
  }

  static inline std::atomic<Engine*> made{nullptr};

  std::size_t count_;
  std::unique_ptr<Lane[]> lanes_;
  std::atomic<std::uint64_t> next_id_{1};
};

void configure(Transfer& t, const ClientOptions& options) {
  CURL* easy = t.easy.get();
  const Request& r = t.request;
  curl_easy_setopt(easy, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, options.max_redirects > 0 ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, options.max_redirects);
  // Authorization goes only to the host and port of the original address.
  curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN,
                   static_cast<long>(options.idle_connection_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, nullptr);
  // Larger reads than the default on fast links, yet small: a paused transfer's unread
  // bytes are copied aside by libcurl, up to this much.
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 64L * 1024L);
  // Trust only the root certificates built into the program (and, in the headless host
  // and tests, a local test server's). The client, and so its settings, outlives the
  // transfer: libcurl reads the roots in place.
  curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  const std::string_view roots =
      options.trusted_roots ? std::string_view(*options.trusted_roots) : ca_bundle();
  curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};
  curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);

  if (r.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (r.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    if (r.method == "POST") {
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
    } else {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, r.body.data());
  }

  curl_slist* list = nullptr;
  bool has_content_type = false;
  bool ranged = false;
  for (const auto& h : r.headers) {
    if (strcasecmp(h.name.c_str(), "Content-Type") == 0) has_content_type = true;
    if (strcasecmp(h.name.c_str(), "Range") == 0) ranged = true;
    const std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    list = curl_slist_append(list, line.c_str());
  }
  // curl would add a form content type to a POST the caller did not describe.
  if (r.method == "POST" && !has_content_type) list = curl_slist_append(list, "Content-Type:");
  list = curl_slist_append(list, "Expect:");
  t.header_list.reset(list);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
  // A ranged download has a connection of its own (HTTP/1.1, never an HTTP/2 stream): the
  // copy settings count connections, a range its writer pauses then holds back no other
  // and buffers nothing (the server waits), and a copy takes less CPU time and memory.
  if (ranged) curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);

  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
}

}  // namespace

std::shared_ptr<HttpClient> HttpClient::create(ClientOptions options) {
  return std::shared_ptr<HttpClient>(new HttpClient(options));
}

HttpClient::HttpClient(ClientOptions options) : options_(options), pool_(std::make_unique<Pool>()) {
  auto& engine = Engine::instance();  // curl_global_init before the first share handle
  pool_->lane_count = engine.size();
  pool_->lanes = std::make_unique<Pool::PerLane[]>(pool_->lane_count);
  for (std::size_t i = 0; i < pool_->lane_count; ++i) {
    CURLSH* share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    pool_->lanes[i].share = share;
  }
}

HttpClient::~HttpClient() {
  auto& engine = Engine::instance();
  for (std::size_t i = 0; i < pool_->lane_count; ++i)
    engine.lane(i).release_share(pool_->lanes[i].share);
}

Task<SendResult> HttpClient::send(Request request) {
  const HttpError cancelled{ErrorKind::Cancelled, false, "request cancelled: " + request.url};
  const auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) co_return fail(cancelled);
  // A line break or NUL in a header would end it early and start another: never sent.
  constexpr std::string_view kBreaks("\r\n\0", 3);
  for (const auto& h : request.headers) {
    if (h.name.find_first_of(kBreaks) != std::string::npos ||
        h.value.find_first_of(kBreaks) != std::string::npos) {
      co_return fail(HttpError{ErrorKind::Other, false,
                               "error building request for url (" + request.url +
                                   "): a header holds a line break or NUL"});
    }
  }
  auto [ec, result] = co_await async_send(std::move(request), asio::as_tuple(asio::use_awaitable));
  if (ec) co_return fail(cancelled);
  co_return std::move(result);
}

void HttpClient::start(Request request, Handler handler,
                       std::shared_ptr<runtime::OutsideCalls> calls) {
  auto& engine = Engine::instance();
  auto t = std::make_unique<Transfer>();
  t->id = engine.next_id();
  t->pool = pool_.get();
  t->lane = pool_->pick();
  t->client = shared_from_this();
  t->easy.reset(curl_easy_init());
  t->request = std::move(request);
  t->read_timeout = t->request.read_timeout.value_or(options_.read_timeout);
  configure(*t, options_);
  Lane& lane = engine.lane(t->lane);
  t->resume = [&lane, id = t->id] { lane.resume(id); };
  auto slot = asio::get_associated_cancellation_slot(handler);
  if (slot.is_connected()) {
    slot.assign([&lane, id = t->id](asio::cancellation_type type) {
      if (type != asio::cancellation_type::none) lane.cancel(id);
    });
  }
  t->handler.emplace(std::move(handler));
  t->calls = std::move(calls);
  auto gate = t->request.start_gate;
  t->held = gate && !gate->is_open();
  const bool held = t->held;
  const std::uint64_t id = t->id;
  lane.add(std::move(t));
  if (held) {
    gate->when_settled([&lane, id](bool opened) {
      if (opened) {
        lane.release(id);
      } else {
        lane.cancel(id);
      }
    });
  }
}

void stop_transfer_threads() {
  if (Engine* engine = Engine::existing()) engine->stop();
}

bool StartGate::is_open() {
  std::lock_guard lock(mutex_);
  return settled_ == true;
}

void StartGate::when_settled(std::function<void(bool opened)> then) {
  std::unique_lock lock(mutex_);
  if (!settled_) {
    waiting_.push_back(std::move(then));
    return;
  }
  const bool opened = *settled_;
  lock.unlock();
  then(opened);
}

void StartGate::settle(bool opened) {
  std::vector<std::function<void(bool)>> waiting;
  {
    std::lock_guard lock(mutex_);
    if (settled_) return;
    settled_ = opened;
    waiting.swap(waiting_);
  }
  for (auto& then : waiting) then(opened);
}

}  // namespace quarlane::http
