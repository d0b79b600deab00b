// AppState: the one state the core keeps between commands, built before the first command
// and held for the whole run, never saved. Each guarded field has an async mutex of its
// own and no operation holds two of them. `running_jobs` lists the cancel of every copy
// job running now (engine/job_cancel.h) under a plain mutex, held only for a moment.
#pragma once

#include "engine/hash_cache.h"
#include "engine/job_cancel.h"
#include "provider/model/records.h"
#include "runtime/async_mutex.h"

namespace quarlane::lib {

struct AppState {
  engine::RunningJobs running_jobs;
  runtime::Guarded<provider::TokenSession> dropbox_session;
  runtime::Guarded<provider::TokenSession> onedrive_session;
  runtime::Guarded<provider::FrameioState> frameio_state;
  engine::HashCache hash_cache;
};

}  // namespace quarlane::lib
