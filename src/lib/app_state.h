// AppState: the one state the core keeps between commands, built before the first command
// and held for the whole run, never saved. Each guarded field has an async mutex of its
// own and no operation holds two of them; `cancel` is a plain atomic flag shared by every
// copy job.
#pragma once

#include <atomic>
#include <memory>

#include "engine/hash_cache.h"
#include "provider/model/records.h"
#include "runtime/async_mutex.h"

namespace quarlane::lib {

struct AppState {
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  runtime::Guarded<provider::TokenSession> dropbox_session;
  runtime::Guarded<provider::TokenSession> onedrive_session;
  runtime::Guarded<provider::FrameioState> frameio_state;
  engine::HashCache hash_cache;
};

}  // namespace quarlane::lib
