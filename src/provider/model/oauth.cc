#include "provider/model/oauth.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/url/parse.hpp>
#include <limits>
#include <stdexcept>
#include <vector>

#include "base/json.h"
#include "base/log.h"

namespace quarlane::provider::oauth {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool form_safe(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
         c == '-' || c == '.' || c == '_';
}

std::string random_bytes(std::size_t n) {
  std::string bytes(n, '\0');
  // A sign-in without a cryptographic random source would be forgeable: treat as a bug.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1) {
    throw std::runtime_error("the system's random generator failed");
  }
  return bytes;
}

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

RedirectError auth_error(std::string text) {
  return RedirectError{RedirectError::Kind::Auth, std::move(text)};
}

RedirectError io_error(const boost::system::error_code& ec) {
  return RedirectError{RedirectError::Kind::Io, ec.message()};
}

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

struct TokenRecord {
  TokenResponse token;
  std::optional<std::string> scope;
};

}  // namespace

std::string form_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (form_safe(c)) {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::string form_body(FormFields fields) {
  std::string out;
  for (const auto& [key, value] : fields) {
    if (!out.empty()) out.push_back('&');
    out += form_encode(key);
    out.push_back('=');
    out += form_encode(value);
  }
  return out;
}

std::string replace_plus_with_percent20(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '+') {
      out += "%20";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string authorize_url(std::string_view endpoint, FormFields pairs) {
  return replace_plus_with_percent20(std::string(endpoint) + "?" + form_body(pairs));
}

std::string base64url(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) |
                            (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                            static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    if (rest == 2) out.push_back(kAlphabet[(n >> 6) & 63]);
  }
  return out;
}

std::string s256_challenge(std::string_view verifier) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_Digest(verifier.data(), verifier.size(), digest.data(), &size, EVP_sha256(), nullptr) !=
      1) {
    throw std::runtime_error("SHA-256 failed");
  }
  return base64url(std::string_view(reinterpret_cast<const char*>(digest.data()), size));
}

Pkce generate_pkce() {
  Pkce pkce;
  pkce.verifier = base64url(random_bytes(32));
  pkce.challenge = s256_challenge(pkce.verifier);
  return pkce;
}

std::string random_state() { return base64url(random_bytes(16)); }

namespace {

bool decode_token_record(const Json& value, TokenRecord& out, DecodeError& error, TokenForm form) {
  if (!value.is_object()) {
    error = {invalid_type(value, "struct TokenResponse"), {}};
    return false;
  }
  RecordReader reader(value, "TokenResponse",
                      {"access_token", "refresh_token", "expires_in", "scope", "account_id"});
  reader.required("access_token", out.token.access_token)
      .optional("refresh_token", out.token.refresh_token)
      .optional("expires_in", out.token.expires_in)
      .optional("scope", out.scope);
  if (form == TokenForm::Dropbox) reader.optional("account_id", out.token.account_id);
  return reader.finish(error);
}

}  // namespace

std::optional<DecodedToken> decode_token_body(std::string_view body, TokenForm form) {
  // The token goes back to the provider byte for byte: a body that is not plain UTF-8 JSON
  // (a byte-order mark, ill-formed sequences) is refused rather than repaired.
  if (body.starts_with("\xEF\xBB\xBF") || !is_valid_utf8(body)) return std::nullopt;
  auto parsed = parse_json_strict(body);
  if (!parsed) return std::nullopt;
  TokenRecord record;
  DecodeError error;
  if (!decode_token_record(*parsed, record, error, form)) return std::nullopt;
  return DecodedToken{std::move(record.token), std::move(record.scope)};
}

void log_granted_scopes(std::string_view log_tag, const std::string& scope) {
  log_line("[" + std::string(log_tag) + "] granted scopes: " + scope);
}

std::int64_t session_lifetime_secs(std::optional<std::int64_t> expires_in,
                                   std::int64_t default_secs) {
  if (!expires_in) return default_secs;
  return *expires_in >= 121 ? *expires_in - 60 : 60;
}

std::chrono::steady_clock::time_point expiry_after(std::chrono::steady_clock::time_point now,
                                                   std::int64_t secs) {
  using Clock = std::chrono::steady_clock;
  const auto room =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now);
  if (secs >= room.count()) return Clock::time_point::max();
  return now + std::chrono::seconds(secs);
}

Result<TokenEntry, std::string> token_entry(std::string_view user) {
  // The limits of the system credential record: user names up to 513 characters,
  // generic target names up to 32767.
  constexpr std::size_t kMaxUser = 513, kMaxTarget = 32767;
  TokenEntry entry{std::string(platform::kCredentialService), std::string(user), {}};
  entry.target = entry.user + "." + entry.service;
  if (entry.user.empty() || entry.service.empty()) {
    return fail(std::string("credential names must not be empty"));
  }
  if (entry.user.size() > kMaxUser || entry.target.size() > kMaxTarget) {
    return fail(std::string("credential name is longer than the store allows"));
  }
  return entry;
}

std::optional<std::string> load_refresh_token(const platform::CredentialStore& store,
                                              std::string_view user) {
  auto entry = token_entry(user);
  if (!entry || !store.load) return std::nullopt;
  auto secret = store.load(entry->user);
  if (!secret || !is_valid_utf8(*secret)) return std::nullopt;
  return std::move(*secret);
}

Result<void, std::string> save_refresh_token(const platform::CredentialStore& store,
                                             std::string_view user, std::string_view token) {
  auto entry = token_entry(user);
  if (!entry) return entry.error();
  if (auto size = platform::check_secret_size(token); !size) return size.error().message;
  if (!store.save) return std::string("no credential store");
  if (auto saved = store.save(entry->user, token); !saved) return saved.error().message;
  return {};
}

Result<void, std::string> delete_refresh_token(const platform::CredentialStore& store,
                                               std::string_view user) {
  auto entry = token_entry(user);
  if (!entry) return entry.error();
  if (!store.remove) return std::string("no credential store");
  auto removed = store.remove(entry->user);
  if (!removed && !removed.error().not_found) return removed.error().message;
  return {};
}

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

RedirectError sign_in_replaced() { return auth_error(std::string(kSignInReplaced)); }

namespace {

// "127.0.0.1:53682", "[::1]:53682"
std::string address_text(const asio::ip::tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(endpoint.port());
}

RedirectError bind_error(const asio::ip::tcp::endpoint& endpoint,
                         const boost::system::error_code& ec) {
  return RedirectError{RedirectError::Kind::Io,
                       "cannot listen on " + address_text(endpoint) + ": " + ec.message()};
}

Result<asio::ip::tcp::acceptor, boost::system::error_code> listen_on(
    asio::any_io_executor executor, const asio::ip::tcp::endpoint& endpoint) {
  asio::ip::tcp::acceptor acceptor(executor);
  boost::system::error_code ec;
  if (acceptor.open(endpoint.protocol(), ec); ec) return fail(ec);
  if (endpoint.address().is_v6()) {
    if (acceptor.set_option(asio::ip::v6_only(true), ec); ec) return fail(ec);
  }
  // A finished sign-in leaves its connections in TIME_WAIT; the next one must still bind.
  // A port that another socket listens on stays refused.
  if (acceptor.set_option(asio::socket_base::reuse_address(true), ec); ec) return fail(ec);
  if (acceptor.bind(endpoint, ec); ec) return fail(ec);
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) return fail(ec);
  return acceptor;
}

// A host without IPv6, or whose loopback has no ::1, has no [::1] for a browser to reach.
bool no_ipv6_loopback(const boost::system::error_code& ec) {
  return ec == asio::error::address_family_not_supported ||
         ec == boost::system::errc::address_not_available;
}

}  // namespace

Result<LoopbackListener, RedirectError> bind_loopback(asio::any_io_executor executor,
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
    return bind_error(v6, second.error());
  }
  return listener;
}

Result<std::string, RedirectError> require_code(std::optional<std::string> code) {
  if (!code) return auth_error("authorization code missing");
  return std::move(*code);
}

std::optional<Result<std::string, RedirectError>> redirect_from_target(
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
    return auth_error("could not parse redirect URL: " + url.error().message());
  }
  if (error) return auth_error("authorization denied: " + *error);
  return require_code(std::move(code));
}

namespace {

using asio::ip::tcp;

// What the accept loops and the connections of one wait share; touched on the listener's
// executor only.
struct Serving {
  std::string expected_state;
  std::shared_ptr<RedirectOutcome> outcome;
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

Task<void> accept_connections(std::shared_ptr<Serving> serving,
                              std::shared_ptr<tcp::acceptor> acceptor) {
  const auto executor = acceptor->get_executor();
  while (!serving->ended) {
    auto [ec, socket] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
    if (serving->ended) co_return;
    // A peer that gave up before the accept is no reason to stop listening.
    if (ec == asio::error::connection_aborted) continue;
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

Task<Result<std::string, RedirectError>> wait_for_redirect(
    LoopbackListener listener, std::string expected_state,
    std::shared_ptr<RedirectOutcome> outcome) {
  auto serving = std::make_shared<Serving>();
  serving->expected_state = std::move(expected_state);
  serving->outcome = outcome;
  const auto executor = co_await asio::this_coro::executor;
  std::vector<std::shared_ptr<tcp::acceptor>> acceptors;
  for (auto& acceptor : listener.acceptors) {
    acceptors.push_back(std::make_shared<tcp::acceptor>(std::move(acceptor)));
    asio::co_spawn(executor, accept_connections(serving, acceptors.back()), asio::detached);
  }

  auto result = co_await outcome->wait();

  serving->ended = true;
  boost::system::error_code ignored;
  for (const auto& acceptor : acceptors) acceptor->close(ignored);
  for (const auto& weak : serving->connections) {
    if (const auto connection = weak.lock()) connection->close(ignored);
  }
  if (!result) co_return sign_in_replaced();  // the awaiting task itself was cancelled
  co_return std::move(*result);
}

}  // namespace quarlane::provider::oauth
