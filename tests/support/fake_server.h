// A loopback HTTP server for tests (127.0.0.1, a free port): replays canned replies per
// method and path, in order, and records every request it receives.
#pragma once

#include <httplib.h>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quarlane::testing {

struct Reply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string content_type = "application/json";
  // Announces the whole body, sends its first half, then closes the connection.
  bool cut_body = false;
};

struct RecordedRequest {
  std::string method;
  std::string path;                                 // with the query, as sent
  std::multimap<std::string, std::string> headers;  // names as sent
  std::string body;

  // The first value of a header (case-insensitive), or "" when absent.
  std::string header(const std::string& name) const;
  bool has_header(const std::string& name) const;
};

// Writes a canned reply into a server response (status, headers, body or its cut form).
void serve_reply(const Reply& reply, httplib::Response& res);

class FakeServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  FakeServer();
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string origin() const;

  // Queues a reply for method + path (path without query). Replies are used in order;
  // the last one keeps answering once the others are used up.
  void reply(const std::string& method, const std::string& path, Reply reply);
  // A handler of its own for method + path, for replies that stream or stall.
  void handle(const std::string& method, const std::string& path, Handler handler);

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;

  // Stops serving and waits until no handler runs, as the destructor does: for fixtures
  // whose handlers use state that goes before the server.
  void stop();

 private:
  void dispatch(const httplib::Request& req, httplib::Response& res);

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, std::deque<Reply>> replies_;
  std::map<std::string, Handler> handlers_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace quarlane::testing
