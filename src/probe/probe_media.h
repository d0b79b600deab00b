// The body of the probe_media command: the probe runs on the blocking pool and the task
// resumes with the result as JSON text, or with the failure text of a worker that threw.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "runtime/asio.h"

namespace quarlane::probe {

// The probe's result written as JSON text.
struct ProbeJson {
  std::string text;
};

// The error is the failure text of a worker that threw, which names the worker by `id`.
Task<Result<ProbeJson, std::string>> probe_media(std::string path, std::uint64_t id);

}  // namespace quarlane::probe
