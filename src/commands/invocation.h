// One call of the page as the shell hands it to the core: the command name, the argument
// object (or the raw bytes the page sent instead), and a one-shot resolver.
#pragma once

#include <functional>
#include <string>
#include <variant>

#include "base/json.h"

namespace quarlane::commands {

// Answers the page's promise exactly once: resolve with a JSON value (as text) or reject
// with a plain text (sent as a JSON string). Dropping it unanswered rejects the call, so a
// promise is never left open.
class Resolver {
 public:
  // ok: the answer is a resolution; json_text: the value, or the rejection as a JSON string.
  using Answer = std::function<void(bool ok, std::string json_text)>;

  Resolver() = default;
  explicit Resolver(Answer answer) : answer_(std::move(answer)) {}
  Resolver(Resolver&& other) noexcept : answer_(std::exchange(other.answer_, nullptr)) {}
  Resolver& operator=(Resolver&& other) noexcept;
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;
  ~Resolver();

  void resolve(std::string json_text);
  void reject(const std::string& text);
  bool answered() const { return !answer_; }

 private:
  Answer answer_;
};

struct RawBytes {
  std::string bytes;
};

struct Invocation {
  std::string command;
  std::variant<Json, RawBytes> args = Json::object();
  Resolver resolver;
};

}  // namespace quarlane::commands
