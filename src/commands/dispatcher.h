// The command dispatcher: matches a page call against the eighteen commands of the core,
// carries out cancel_transfers on the spot (cancelling every copy job registered by then,
// answered once none of their last steps is under way, without waiting on the calling
// thread) and starts every other command as a task of its own; a copy job's command is registered
// before its task starts, so a cancel that follows the call always reaches it. An entry
// point decodes its keys in a fixed order (the first bad key rejects the call) and forwards
// to its body; the body's error becomes its display text.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "commands/invocation.h"
#include "platform/app_handle.h"
#include "runtime/runtime.h"
#include "state/app_state.h"

namespace quarlane::commands {

// What every command body gets besides its decoded arguments. `job_cancel` is the cancel
// of a copy job's command (start_copy, sync_dir), registered when the call arrived; null
// for the other commands.
struct CommandContext {
  const platform::AppHandle& app;
  state::AppState& state;
  std::shared_ptr<engine::JobCancel> job_cancel;
};

// The answer of a command body: a JSON value as text, or the rejection text. Both sides
// are texts, so say which: `co_return success(to_json_text(v))`, `co_return fail(text)`.
using CommandResult = Result<std::string, std::string>;

class Dispatcher {
 public:
  Dispatcher(runtime::Runtime& runtime, platform::AppHandle app);

  // On the shell's main thread. True when the name is a command of the core (answered, or
  // to be answered by its task); false leaves the invocation untouched.
  bool invoke_handler(Invocation& call);

  // invoke_handler, and the shell's own rejection "Command {} not found" for other names.
  void handle(Invocation call);

  state::AppState& state() { return state_; }
  const platform::AppHandle& app() const { return app_; }

 private:
  runtime::Runtime& runtime_;
  platform::AppHandle app_;
  state::AppState state_;
};

}  // namespace quarlane::commands
