#include "probe/probe_media.h"

#include <atomic>
#include <exception>

#include "probe/probe.h"
#include "runtime/runtime.h"

namespace quarlane::probe {
namespace {

std::atomic<std::uint64_t> next_worker_id{1};

// A worker that threw is reported the way the page expects a failed worker.
std::string panic_text(std::uint64_t id, const char* message) {
  std::string text = "task " + std::to_string(id) + " panicked";
  if (message != nullptr) text += " with message " + quarlane::to_json_text(OrderedJson(message));
  return text;
}

}  // namespace

Task<Result<ProbeJson, std::string>> probe_media(std::string path) {
  const std::uint64_t id = next_worker_id.fetch_add(1);
  co_return co_await runtime::run_blocking(
      [id, path = std::move(path)]() -> Result<ProbeJson, std::string> {
        try {
          return ProbeJson{to_json_text(probe_file(path))};
        } catch (const std::exception& e) {
          return fail(panic_text(id, e.what()));
        } catch (...) {
          return fail(panic_text(id, nullptr));
        }
      });
}

}  // namespace quarlane::probe
