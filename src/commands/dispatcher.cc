#include "commands/dispatcher.h"

#include <boost/asio/post.hpp>
#include <exception>
#include <memory>

#include "commands/commands.h"
#include "platform/memory.h"
#include "runtime/runtime.h"

namespace quarlane::commands {
namespace {

constexpr std::string_view kCancelTransfers = "cancel_transfers";

bool runs_copy_job(std::string_view name) { return name == "start_copy" || name == "sync_dir"; }

// An answer this long came with buffers several times its size, now freed: the allocator
// is asked to give them back instead of keeping them for a call of the same size.
constexpr std::size_t kLargeAnswerBytes = std::size_t{1024} * 1024;

// `job` keeps a copy job's command in the list of running jobs until it has answered.
Task<void> run_command(EntryPoint entry, CommandContext context, Invocation call,
                       [[maybe_unused]] engine::RunningJobs::Entry job) {
  CommandResult result = success(std::string("null"));
  try {
    CommandArgs args(call.command, call.args);
    // A copy job's command runs as the job's task, bound to the job's cancellation.
    const auto cancel = context.job_cancel;
    if (cancel) {
      result = co_await cancel->scope(entry(context, args));
    } else {
      result = co_await entry(context, args);
    }
  } catch (...) {
    // A bug, whatever was thrown: logged once by the runtime's handler, whose text answers.
    result = fail(runtime::escaped_bug(std::current_exception()));
  }
  if (!result) {
    call.resolver.reject(result.error());
    // A command that failed may have held as much as a large answer (a listing refused at
    // its last page): what it freed goes back too.
    asio::post(runtime::blocking_pool(), platform::hand_back_free_memory);
    co_return;
  }
  const bool large = result->size() >= kLargeAnswerBytes;
  call.resolver.resolve(std::move(*result));
  if (large) asio::post(runtime::blocking_pool(), platform::hand_back_free_memory);
}

}  // namespace

Dispatcher::Dispatcher(runtime::Runtime& runtime, platform::AppHandle app)
    : runtime_(runtime), app_(std::move(app)) {}

bool Dispatcher::invoke_handler(Invocation& call) {
  if (call.command == kCancelTransfers) {
    // Answered once no last step of the cancelled jobs is under way; the thread that
    // delivered the call goes on at once, whatever the disk does meanwhile.
    auto resolver = std::make_shared<Resolver>(std::move(call.resolver));
    state_.running_jobs.cancel_all([resolver] { resolver->resolve("null"); });
    return true;
  }
  const EntryPoint entry = entry_point(call.command);
  if (entry == nullptr) return false;
  CommandContext context{app_, state_, nullptr};
  engine::RunningJobs::Entry job;
  if (runs_copy_job(call.command)) {
    job = state_.running_jobs.add();
    context.job_cancel = job.cancel();
  }
  runtime_.spawn(run_command(entry, std::move(context), std::move(call), std::move(job)));
  return true;
}

void Dispatcher::handle(Invocation call) {
  if (!invoke_handler(call)) call.resolver.reject("Command " + call.command + " not found");
}

}  // namespace quarlane::commands
