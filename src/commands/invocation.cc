/*
 * Resolver's one-shot answer: every path takes the callback out with std::exchange before calling
 * it. A second resolve or reject therefore does nothing, and a resolver dropped or overwritten
 * while unanswered rejects.
 */
#include "commands/invocation.h"

namespace quarlane::commands {

Resolver& Resolver::operator=(Resolver&& other) noexcept {
  if (this != &other) {
    if (answer_) reject("the command ended without an answer");
    answer_ = std::exchange(other.answer_, nullptr);
  }
  return *this;
}

Resolver::~Resolver() {
  if (answer_) reject("the command ended without an answer");
}

void Resolver::resolve(std::string json_text) {
  if (auto answer = std::exchange(answer_, nullptr)) answer(true, std::move(json_text));
}

void Resolver::reject(const std::string& text) {
  if (auto answer = std::exchange(answer_, nullptr)) answer(false, to_json_text(Json(text)));
}

}  // namespace quarlane::commands
