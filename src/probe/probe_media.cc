#include "probe/probe_media.h"

#include <optional>
#include <string>

#include "probe/probe.h"
#include "runtime/runtime.h"

namespace quarlane::probe {
namespace {

// A worker that threw is reported the way the page expects a failed worker.
std::string panic_text(std::uint64_t id, const std::optional<std::string>& message) {
  std::string text = "task " + std::to_string(id) + " panicked";
  if (message) text += " with message " + quarlane::to_json_text(OrderedJson(*message));
  return text;
}

}  // namespace

Task<Result<ProbeJson, std::string>> probe_media(std::string path, std::uint64_t id) {
  // The work is built as a named value before the await: the compiler mishandles
  // temporaries that own memory inside a co_await expression.
  auto work = [path] { return ProbeJson{to_json_text(probe_file(path))}; };
  auto probed = co_await runtime::run_blocking(work);
  if (!probed) co_return fail(panic_text(id, probed.error().what));
  co_return std::move(*probed);
}

}  // namespace quarlane::probe
