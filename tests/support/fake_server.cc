/*
 * Routes every GET, POST, PUT, DELETE and OPTIONS request through one dispatcher that records the
 * request and then answers it. The answer comes from a registered handler if there is one, else
 * from the next queued canned reply, else it is a 404. The constructor binds the server, starts
 * the listener thread and spins until the server runs, so tests can send requests as soon as
 * construction returns. One mutex guards the replies, the handlers and the request log, and
 * handlers run outside it so that a stalling handler does not block other requests.
 */
#include "support/fake_server.h"

#include <strings.h>

#include <chrono>
#include <optional>

namespace quarlane::testing {

// A linear scan with strcasecmp, so names stored as sent still match in any case; when several
// match, the first in the multimap's key order wins.
std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  }
  return {};
}

bool RecordedRequest::has_header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return true;
  }
  return false;
}

void serve_reply(const Reply& reply, httplib::Response& res) {
  res.status = reply.status;
  for (const auto& [k, v] : reply.headers) res.set_header(k, v);
  if (reply.cut_body) {
    res.set_content_provider(
        reply.body.size(), reply.content_type,
        [body = reply.body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          // The whole body is offered in one call at offset 0, and any later call returns false to
          // end the response, so the client gets half of the announced length (for example 5 of 10
          // bytes).
          if (offset > 0) return false;
          return sink.write(body.data(), body.size() / 2);
        });
    return;
  }
  res.set_content(reply.body, reply.content_type);
}

FakeServer::FakeServer() {
  auto route = [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); };
  server_.Get(".*", route);
  server_.Post(".*", route);
  server_.Put(".*", route);
  server_.Delete(".*", route);
  server_.Options(".*", route);
  // Every kept-alive connection holds a worker; enough of them for a copy job's 12
  // parallel range requests plus the tests' own.
  server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
  server_.set_keep_alive_max_count(1000);
  server_.set_tcp_nodelay(true);
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeServer::~FakeServer() { stop(); }

void FakeServer::stop() {
  server_.stop();
  // Joining after stop means the listen loop has returned before the members it uses are
  // destroyed.
  if (thread_.joinable()) thread_.join();
}

std::string FakeServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeServer::reply(const std::string& method, const std::string& path, Reply reply) {
  std::lock_guard lock(mutex_);
  replies_[method + " " + path].push_back(std::move(reply));
}

void FakeServer::handle(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[method + " " + path] = std::move(handler);
}

std::vector<RecordedRequest> FakeServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t FakeServer::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

void FakeServer::dispatch(const httplib::Request& req, httplib::Response& res) {
  RecordedRequest recorded;
  recorded.method = req.method;
  // The target keeps the query string for the record, while the lookup key below uses the path
  // alone.
  recorded.path = req.target.empty() ? req.path : req.target;
  for (const auto& [k, v] : req.headers) recorded.headers.emplace(k, v);
  recorded.body = req.body;
  const std::string key = req.method + " " + req.path;
  Handler handler;
  std::optional<Reply> canned;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(recorded));
    if (auto it = handlers_.find(key); it != handlers_.end()) {
      handler = it->second;
    } else if (auto r = replies_.find(key); r != replies_.end() && !r->second.empty()) {
      canned = r->second.front();
      // The last entry is kept rather than popped, so it answers every later request.
      if (r->second.size() > 1) r->second.pop_front();
    }
  }
  if (handler) {
    handler(req, res);
    return;
  }
  if (!canned) {
    res.status = 404;
    res.set_content("no canned reply for " + key, "text/plain");
    return;
  }
  serve_reply(*canned, res);
}

}  // namespace quarlane::testing
