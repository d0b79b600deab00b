// The HTTP client of the core; the only code that touches libcurl. A few transfer threads
// (lanes) each drive a curl multi handle for the whole process; each HttpClient has its own
// connection pool and is shared by reference counting among the requests of one provider
// session.
// A request is awaited with `co_await client->send(request)`; cancelling the awaiting
// task removes its transfer.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "runtime/asio.h"
#include "runtime/runtime.h"

namespace quarlane::http {

struct Header {
  std::string name;
  std::string value;
};

// Hands the body to the caller as it arrives; returning false stops the transfer.
using BodySink = std::function<bool(std::string_view chunk)>;

// A body sink that may hold the transfer back. Later leaves the piece unread and pauses
// the transfer (its read time-out does not run meanwhile) until `resume` is called, from
// any thread; the same piece then comes again. A sink that answers Later must make sure
// `resume` is called.
enum class SinkAnswer { Taken, Stop, Later };
using ResumeFn = std::function<void()>;
using PausingSink = std::function<SinkAnswer(std::string_view chunk, const ResumeFn& resume)>;

inline constexpr std::size_t kDefaultMaxBody = std::size_t{64} * 1024 * 1024;

// Holds requests back until something outside the exchange is ready: the ranges of a file
// are handed to their transfer threads at once but sent only when the file they are
// written into exists. Opened or dropped once, from any thread; dropping ends the requests
// held, and every later one, as cancelled (operation_aborted). A held request is not timed.
class StartGate {
 public:
  void open() { settle(true); }
  void drop() { settle(false); }
  bool is_open();
  // Calls then(opened) once the gate is opened or dropped; at once, on this thread, when it
  // already is.
  void when_settled(std::function<void(bool opened)> then);

 private:
  void settle(bool opened);

  std::mutex mutex_;
  std::optional<bool> settled_;
  std::vector<std::function<void(bool)>> waiting_;
};

// What becomes of a response body, chosen from the final status before any of it is read.
enum class BodyUse {
  Keep,  // read into Response::body
  Sink,  // handed to Request::body_sink
  Skip,  // not read at all: the response comes back with its head only
};

struct Request {
  std::string method = "GET";
  std::string url;
  // Sent in this order; Authorization is never logged. A request with a Range header (a
  // ranged download) goes over HTTP/1.1 on a connection of its own, never as an HTTP/2
  // stream beside others.
  std::vector<Header> headers;
  std::string body;
  // More body than this ends the transfer with an error instead of exhausting memory.
  std::size_t max_body_bytes = kDefaultMaxBody;
  // When set, the body goes to the sink (still bounded by max_body_bytes) and
  // Response::body stays empty.
  BodySink body_sink;
  // Like body_sink, for a receiver that may pause the transfer; used instead when set.
  PausingSink pausing_sink;
  // Ends the exchange once the final response head has arrived (the body is not read).
  bool stop_after_head = false;
  // Chooses per final status what becomes of the body; unset, the body goes to a sink
  // when there is one and is kept otherwise. Called on the transfer thread.
  std::function<BodyUse(int status)> body_use;
  // When set, the request is not sent before the gate opens.
  std::shared_ptr<StartGate> start_gate;
  // When set, the longest silence for this request instead of the client's read_timeout
  // (for a request the server is asked to hold).
  std::optional<std::chrono::milliseconds> read_timeout;
};

struct Response {
  int status = 0;
  std::vector<Header> headers;  // in arrival order, values not trimmed at the end
  std::string body;
  std::string final_url;

  // The first value of a header, by case-insensitive name.
  std::optional<std::string_view> header(std::string_view name) const;
  bool is_success() const { return status >= 200 && status <= 299; }
};

// BodyTooLarge: the body went past Request::max_body_bytes and was cut off there.
// Cancelled: the awaiting task was cancelled, or the request's start gate was dropped.
enum class ErrorKind { Connect, Timeout, BodyTooLarge, Other, Cancelled };

struct HttpError {
  ErrorKind kind = ErrorKind::Other;
  bool head_received = false;  // the failure came while reading the body
  std::string message;         // names the failure and the address
  // The final response's status (not 1xx or 3xx) when its head had arrived before the
  // failure; 0 otherwise. Lets a caller judge the status of an unreadable answer.
  int status = 0;
};

using SendResult = Result<Response, HttpError>;

struct ClientOptions {
  std::chrono::milliseconds connect_timeout{15'000};
  // Longest silence while waiting for the head or the next piece of the body.
  std::chrono::milliseconds read_timeout{60'000};
  std::chrono::seconds idle_connection_timeout{90};
  long max_redirects = 10;
  // The root certificates its transfers trust, as PEM text: null for those built into the
  // program, the application's only ones (http/ca_bundle.h).
  std::shared_ptr<const std::string> trusted_roots;
};

class HttpClient : public std::enable_shared_from_this<HttpClient> {
 public:
  using Handler = asio::any_completion_handler<void(boost::system::error_code, SendResult)>;

  static std::shared_ptr<HttpClient> create(ClientOptions options = {});
  ~HttpClient();

  // Completes with operation_aborted only when the caller cancelled or the request's start
  // gate was dropped; every failure of the exchange itself comes back as an HttpError value.
  template <class Token>
  auto async_send(Request request, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, SendResult)>(
        [self = shared_from_this()](auto handler, Request req) {
          auto calls = runtime::outside_calls(
              asio::query(asio::get_associated_executor(handler), asio::execution::context));
          self->start(std::move(req), Handler(std::move(handler)), std::move(calls));
        },
        token, std::move(request));
  }

  // The same as a task. A cancel is an HttpError of kind Cancelled, never an exception; a
  // task whose cancellation was emitted before this call sends nothing.
  Task<SendResult> send(Request request);

  const ClientOptions& options() const { return options_; }

  struct Pool;

 private:
  explicit HttpClient(ClientOptions options);
  void start(Request request, Handler handler, std::shared_ptr<runtime::OutsideCalls> calls);

  ClientOptions options_;
  std::unique_ptr<Pool> pool_;
};

// Stops the transfer threads and waits for them: requests still running fail, later ones
// fail at once. Runs by itself at exit, before OpenSSL's exit handler and before the
// destruction of any static made after the first client; a host may call it earlier.
void stop_transfer_threads();

// "404 Not Found"; a status without a standard reason reads "599 <unknown status code>".
std::string status_with_reason(int status);
std::optional<std::string_view> reason_phrase(int status);

// The Retry-After header as whole seconds, only when its first value is a plain decimal
// (an optional leading "+", visible ASCII only, no blanks, no date, no overflow).
std::optional<std::uint64_t> retry_after_secs(const Response& response);

// Trims Unicode white space, then keeps at most 300 bytes (cut on a character boundary)
// followed by "…".
std::string truncate_body(std::string_view text);

}  // namespace quarlane::http
