#include "provider/oauth/redirect_listener.h"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/url/parse.hpp>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "platform/listening_socket.h"

namespace quarlane::provider::oauth {
namespace {

// Splits a valid UTF-8 line at runs of Unicode white space.
std::vector<std::string_view> split_words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0, start = std::string_view::npos;
  while (i < line.size()) {
    const auto b = static_cast<unsigned char>(line[i]);
    const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len && i + k < line.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(line[i + k]) & 0x3F);
    }
    if (is_unicode_space(cp)) {
      if (start != std::string_view::npos) words.push_back(line.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  if (start != std::string_view::npos) words.push_back(line.substr(start));
  return words;
}

OAuthError io_error(const boost::system::error_code& ec) { return OAuthError::io(ec.message()); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// application/x-www-form-urlencoded decoding that never fails: "+" is a space, "%" with two
// hex digits is that byte, any other "%" stays as it is; bytes that do not form UTF-8 come
// out as U+FFFD.
std::string form_decode_lenient(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return utf8_lossy(out);
}

// The pairs of a query in order: split at "&", each piece at its first "=" (a piece
// without one is a key with the empty value), empty pieces skipped.
std::vector<std::pair<std::string, std::string>> lenient_query_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (true) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    if (!piece.empty()) {
      const auto eq = piece.find('=');
      pairs.emplace_back(
          form_decode_lenient(piece.substr(0, eq)),
          eq == std::string_view::npos ? std::string() : form_decode_lenient(piece.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return pairs;
}

}  // namespace

std::string completion_response() {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(kCompletionPage.size()) + "\r\nConnection: close\r\n\r\n" +
         std::string(kCompletionPage);
}

std::string refusal_response() {
  constexpr std::string_view kBody = "Bad Request\n";
  return "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Content-Length: " +
         std::to_string(kBody.size()) + "\r\nConnection: close\r\n\r\n" + std::string(kBody);
}

OAuthError sign_in_replaced() { return OAuthError::auth(std::string(kSignInReplaced)); }

namespace {

// "127.0.0.1:53682", "[::1]:53682"
std::string address_text(const asio::ip::tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(endpoint.port());
}

OAuthError bind_error(const asio::ip::tcp::endpoint& endpoint,
                      const boost::system::error_code& ec) {
  return OAuthError::io("cannot listen on " + address_text(endpoint) + ": " + ec.message());
}

Result<asio::ip::tcp::acceptor, boost::system::error_code> listen_on(
    asio::any_io_executor executor, const asio::ip::tcp::endpoint& endpoint) {
  asio::ip::tcp::acceptor acceptor(executor);
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec && endpoint.address().is_v6()) acceptor.set_option(asio::ip::v6_only(true), ec);
  // A finished sign-in leaves its connections in TIME_WAIT; the next one must still bind.
  // A port that another socket listens on stays refused.
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    platform::close_listening(acceptor);
    return fail(ec);
  }
  return acceptor;
}

// A host without IPv6, or whose loopback has no ::1, has no [::1] for a browser to reach.
bool no_ipv6_loopback(const boost::system::error_code& ec) {
  return ec == asio::error::address_family_not_supported ||
         ec == boost::system::errc::address_not_available;
}

}  // namespace

Result<LoopbackListener, OAuthError> bind_loopback(asio::any_io_executor executor,
                                                   std::uint16_t port) {
  LoopbackListener listener;
  const asio::ip::tcp::endpoint v4(asio::ip::address_v4::loopback(), port);
  auto first = listen_on(executor, v4);
  if (!first) return bind_error(v4, first.error());
  // Port 0 asks for a free port: [::1] then takes the same one.
  const asio::ip::tcp::endpoint v6(asio::ip::address_v6::loopback(),
                                   first->local_endpoint().port());
  listener.acceptors.push_back(std::move(*first));
  auto second = listen_on(executor, v6);
  if (second) {
    listener.acceptors.push_back(std::move(*second));
  } else if (!no_ipv6_loopback(second.error())) {
    return bind_error(v6, second.error());  // the listener closes 127.0.0.1 on the way out
  }
  return listener;
}

void LoopbackListener::close() {
  for (auto& acceptor : acceptors) platform::close_listening(acceptor);
}

Result<std::string, OAuthError> require_code(std::optional<std::string> code) {
  if (!code) return OAuthError::auth("authorization code missing");
  return std::move(*code);
}

std::optional<Result<std::string, OAuthError>> redirect_from_target(
    std::string_view target, std::string_view expected_state) {
  // Only the address up to the query must parse; browsers send characters such as "|",
  // "{" or a lone "%" in the query unescaped, so the query is read leniently. A fragment
  // is never part of the query.
  target = target.substr(0, target.find('#'));
  const auto query_start = target.find('?');
  std::optional<std::string> code, state, error;
  if (query_start != std::string_view::npos) {
    for (const auto& [key, value] : lenient_query_pairs(target.substr(query_start + 1))) {
      if (key == "code") {
        code = value;
      } else if (key == "state") {
        state = value;
      } else if (key == "error") {
        error = value;
      }
    }
  }
  // Anyone on this machine, and any web page in its browser, can reach the port; only the
  // request that carries the sign-in's own state may end it.
  if (!state || *state != expected_state) return std::nullopt;
  const std::string address = "http://localhost" + std::string(target.substr(0, query_start));
  if (auto url = boost::urls::parse_uri(address); !url) {
    return OAuthError::auth("could not parse redirect URL: " + url.error().message());
  }
  if (error) return OAuthError::auth("authorization denied: " + *error);
  return require_code(std::move(code));
}

namespace {

using asio::ip::tcp;

// What the accept loops and the connections of one wait share; touched on the listener's
// executor only.
struct Serving {
  std::string expected_state;
  std::shared_ptr<RedirectOutcome> outcome;
  runtime::Sleeper sleeper;
  std::vector<std::weak_ptr<tcp::socket>> connections;  // closed when the wait ends
  bool ended = false;
};

// The request target of the bytes read, or nothing when they hold no request line with one.
std::optional<std::string> request_target(std::string_view bytes) {
  const std::string text = utf8_lossy(bytes);
  std::string_view line = text;
  if (const auto lf = line.find('\n'); lf != std::string_view::npos) line = line.substr(0, lf);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const auto words = split_words(line);
  if (words.size() < 2) return std::nullopt;
  return std::string(words[1]);
}

// One connection: reads up to the end of the request line (at most 4096 bytes), then either
// ends the wait (the sign-in's redirect, after the completion page is sent) or refuses it.
Task<void> serve_connection(std::shared_ptr<Serving> serving, std::shared_ptr<tcp::socket> socket) {
  // The deadline closes the socket, which ends whatever read or write is under way.
  asio::steady_timer deadline(socket->get_executor(), kRequestReadTimeout);
  deadline.async_wait([socket](const boost::system::error_code& ec) {
    boost::system::error_code ignored;
    if (!ec) socket->close(ignored);
  });

  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  while (n < buffer.size()) {
    auto [ec, got] = co_await socket->async_read_some(
        asio::buffer(buffer.data() + n, buffer.size() - n), asio::as_tuple(asio::use_awaitable));
    const std::string_view arrived(buffer.data() + n, got);
    n += got;
    if (ec || arrived.find('\n') != std::string_view::npos) break;
  }
  if (n == 0 || serving->ended) co_return;

  const auto target = request_target(std::string_view(buffer.data(), n));
  auto redirect = target ? redirect_from_target(*target, serving->expected_state) : std::nullopt;
  // The browser gets the page for the redirect also when it then fails (a denied consent).
  const std::string answer = redirect ? completion_response() : refusal_response();
  co_await asio::async_write(*socket, asio::buffer(answer), asio::as_tuple(asio::use_awaitable));
  boost::system::error_code ignored;
  socket->shutdown(tcp::socket::shutdown_both, ignored);
  deadline.cancel();
  if (redirect) serving->outcome->set(std::move(*redirect));
}

// Out of descriptors (the process's or the system's), buffers or memory.
bool out_of_room(const boost::system::error_code& ec) {
  return ec == boost::system::errc::too_many_files_open ||
         ec == boost::system::errc::too_many_files_open_in_system ||
         ec == boost::system::errc::no_buffer_space || ec == boost::system::errc::not_enough_memory;
}

Task<void> accept_connections(std::shared_ptr<Serving> serving,
                              std::shared_ptr<tcp::acceptor> acceptor) {
  const auto executor = acceptor->get_executor();
  while (!serving->ended) {
    auto [ec, socket] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
    if (serving->ended) co_return;
    // A peer that gave up before the accept is no reason to stop listening.
    if (ec == asio::error::connection_aborted) continue;
    // Nor is a system that has no room for one more connection at the moment (many idle
    // ones from another program, say): the connection stays queued until it has.
    if (out_of_room(ec)) {
      co_await serving->sleeper(kAcceptRetryWait);
      continue;
    }
    if (ec) {
      serving->outcome->set(io_error(ec));
      co_return;
    }
    auto connection = std::make_shared<tcp::socket>(std::move(socket));
    std::erase_if(serving->connections, [](const auto& c) { return c.expired(); });
    serving->connections.push_back(connection);
    asio::co_spawn(executor, serve_connection(serving, std::move(connection)), asio::detached);
  }
}

}  // namespace

Task<Result<std::string, OAuthError>> wait_for_redirect(LoopbackListener listener,
                                                        std::string expected_state,
                                                        std::shared_ptr<RedirectOutcome> outcome,
                                                        runtime::Sleeper sleeper) {
  auto serving = std::make_shared<Serving>();
  serving->expected_state = std::move(expected_state);
  serving->outcome = outcome;
  serving->sleeper = std::move(sleeper);
  const auto executor = co_await asio::this_coro::executor;
  // The accept loops share the listener, which outlives them however late they wind down.
  const auto held = std::make_shared<LoopbackListener>(std::move(listener));
  for (auto& acceptor : held->acceptors) {
    asio::co_spawn(executor,
                   accept_connections(serving, std::shared_ptr<tcp::acceptor>(held, &acceptor)),
                   asio::detached);
  }

  auto result = co_await outcome->wait();

  serving->ended = true;
  held->close();
  boost::system::error_code ignored;
  for (const auto& weak : serving->connections) {
    if (const auto connection = weak.lock()) connection->close(ignored);
  }
  if (!result) co_return sign_in_replaced();  // the awaiting task itself was cancelled
  co_return std::move(*result);
}

}  // namespace quarlane::provider::oauth
