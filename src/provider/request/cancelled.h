// Whether a task's work has been cancelled.
#pragma once

#include "runtime/asio.h"

namespace quarlane::provider {

// Whether the work holding `state` (its task's cancellation state) has been cancelled.
inline bool cancelled(const asio::cancellation_state& state) {
  return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace quarlane::provider
