// The loopback listener that waits for a sign-in's redirect: it listens on 127.0.0.1 and
// [::1], serves every connection side by side on the sign-in's strand, refuses every
// request but the one that carries the sign-in's state, and hands back that request's
// authorization code. Nothing here logs or returns a code or a token inside an error text.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "provider/model/errors.h"
#include "runtime/asio.h"
#include "runtime/shared_outcome.h"
#include "runtime/sleep.h"

namespace quarlane::provider::oauth {

inline constexpr std::string_view kCompletionPage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Quarlane</title></head>"
    "<body style=\"font-family:sans-serif;text-align:center;padding:3rem\"><h1>You're all "
    "set</h1><p>Authentication complete. You can close this tab and return to "
    "Quarlane.</p></body></html>";

// The whole HTTP answer to the browser: status line, three headers, the page.
std::string completion_response();
// The short plain answer to any request that is not the sign-in's redirect.
std::string refusal_response();

// How a sign-in still waiting for its redirect ends when a newer one takes the port.
inline constexpr std::string_view kSignInReplaced = "sign-in replaced by a newer one";
OAuthError sign_in_replaced();

// The longest a connection may take to send its request line before it is closed.
inline constexpr std::chrono::seconds kRequestReadTimeout{5};
// How long the listener waits before it accepts again when the system had no descriptor,
// buffer or memory for a connection: the connections it holds end meanwhile.
inline constexpr std::chrono::milliseconds kAcceptRetryWait{100};

// The sockets of one sign-in, all on one port: 127.0.0.1 and, where the host has an IPv6
// loopback, [::1], where browsers try "localhost" first. They are closed with the listener,
// or by close(), and the port is free once either returns: the next sign-in may bind.
struct LoopbackListener {
  std::vector<asio::ip::tcp::acceptor> acceptors;

  LoopbackListener() = default;
  LoopbackListener(LoopbackListener&&) = default;
  LoopbackListener& operator=(LoopbackListener&&) = delete;
  ~LoopbackListener() { close(); }
  void close();
};

// Binds both loopback addresses on `port` (0: a free port, the same on both). Io naming the
// address and the port when either is taken by another socket; what it had bound by then is
// closed again. `executor` must be a strand (a task's own): the wait serves every connection
// on it.
Result<LoopbackListener, OAuthError> bind_loopback(asio::any_io_executor executor,
                                                   std::uint16_t port);

// The end of one wait: set by the redirect, or by whoever holds it to end the wait early.
using RedirectOutcome = runtime::SharedOutcome<Result<std::string, OAuthError>>;

// Serves the listener's connections side by side until a request carries `expected_state`:
// that one gets the completion page and ends the wait with its code, or with the Auth error
// of a denied or incomplete redirect. Any other request gets refusal_response() and the wait
// goes on; a connection that has not sent its request line within kRequestReadTimeout is
// closed. An accept that fails for want of descriptors, buffers or memory is tried again
// after kAcceptRetryWait on `sleeper`; any other accept error ends the wait with Io. Setting
// `outcome` from anywhere ends the wait with that value. Every socket is closed, and the
// port free, when this returns.
Task<Result<std::string, OAuthError>> wait_for_redirect(LoopbackListener listener,
                                                        std::string expected_state,
                                                        std::shared_ptr<RedirectOutcome> outcome,
                                                        runtime::Sleeper sleeper);

// What a request target yields: nothing when it does not carry `expected_state` (it is not
// the sign-in's redirect); else the code, or the Auth error of a denied or incomplete one.
std::optional<Result<std::string, OAuthError>> redirect_from_target(
    std::string_view target, std::string_view expected_state);

Result<std::string, OAuthError> require_code(std::optional<std::string> code);

}  // namespace quarlane::provider::oauth
