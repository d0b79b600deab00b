// Decoding of a command's page keys, in the entry point's order: the first key that is
// missing or does not decode ends the call with the argument error text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/json.h"
#include "commands/invocation.h"

namespace quarlane::commands {

class CommandArgs {
 public:
  CommandArgs(std::string_view command, const std::variant<Json, RawBytes>& args)
      : command_(command), args_(args) {}

  // Reads one key; false (and error() set) when it fails or an earlier key failed.
  template <class T>
  bool read(std::string_view key, T& out) {
    if (error_) return false;
    if (std::holds_alternative<RawBytes>(args_)) {
      return fail(key, "command " + command_ + " expected a value for key " + std::string(key) +
                           " but the IPC call used a bytes payload");
    }
    const Json& object = std::get<Json>(args_);
    const auto it = object.is_object() ? object.find(key) : object.end();
    if (it == object.end()) {
      return fail(key, "command " + command_ + " missing required key " + std::string(key));
    }
    DecodeError error;
    if (!decode(*it, out, error)) return fail(key, error.message);
    return true;
  }

  // Reads a key the command may leave out: absent or null leaves `out` empty; any other
  // value must decode like a required key's.
  template <class T>
  bool read_optional(std::string_view key, std::optional<T>& out) {
    if (error_) return false;
    if (const Json* object = std::get_if<Json>(&args_); object != nullptr) {
      const auto it = object->is_object() ? object->find(key) : object->end();
      if (it == object->end() || it->is_null()) {
        out.reset();
        return true;
      }
    }
    T value{};
    if (!read(key, value)) return false;
    out = std::move(value);
    return true;
  }

  bool failed() const { return error_.has_value(); }
  // The rejection text of the first failed key.
  const std::string& error() const { return *error_; }

 private:
  bool fail(std::string_view key, const std::string& reason) {
    error_ = "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason;
    return false;
  }

  std::string command_;
  const std::variant<Json, RawBytes>& args_;
  std::optional<std::string> error_;
};

}  // namespace quarlane::commands
