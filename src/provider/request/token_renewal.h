// The way to a fresh access token, and the token a signed-in client sends until then.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.h"
#include "runtime/asio.h"

namespace quarlane::provider {

// Handed the token a provider answered with 401, answers the token to send instead, or the
// display text of why there is none (the failed sign-in), which the request then fails
// with. Calls refused with one token share one renewal (sessions/session.cc). Called on the
// task of the request that was refused.
using TokenRenewal = std::function<Task<Result<std::string, std::string>>(std::string refused)>;

// The access token of a Dropbox or OneDrive client and its renewal, shared by every copy of
// the client as its HTTP client is: a request refused with 401 renews the token it sent
// once, and every later request of the client's copies sends the new one. The mutex is held
// only to read or swap the token.
class BearerToken {
 public:
  explicit BearerToken(std::string token, TokenRenewal renewal = {})
      : token_(std::move(token)), renewal_(std::move(renewal)) {}

  std::string current() const {
    std::lock_guard lock(mutex_);
    return token_;
  }

  // Empty: a 401 stands like any other status.
  const TokenRenewal& renewal() const { return renewal_; }

  // Puts `fresh` in place of `refused`; a token renewed meanwhile by another request stays.
  void replace(std::string_view refused, std::string fresh) {
    std::lock_guard lock(mutex_);
    if (token_ == refused) token_ = std::move(fresh);
  }

 private:
  mutable std::mutex mutex_;
  std::string token_;
  const TokenRenewal renewal_;
};

}  // namespace quarlane::provider
