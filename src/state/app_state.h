// AppState: the one state the core keeps between commands, built before the first command
// and held for the whole run, never saved. Each guarded field has an async mutex of its
// own and no operation holds two of them. `running_jobs` lists the cancel of every copy
// job running now (engine/job_cancel.h), `token_renewals` the token renewals under way and
// `sign_in_port` the sign-in listening for its redirect, `watch_dirs_saves` the order of the
// watch list's saves, each under a plain mutex held only for a moment.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/result.h"
#include "engine/copy_job.h"
#include "engine/hash_cache.h"
#include "engine/job_cancel.h"
#include "provider/model/kind.h"
#include "provider/model/records.h"
#include "runtime/async_mutex.h"
#include "runtime/shared_outcome.h"
#include "state/watch_dirs_saves.h"

namespace quarlane::state {

// One T for each provider that signs in with OAuth, found by kind. `of` switches over the
// kinds without default, so a new kind says here whether it signs in.
template <class T>
class BySignInProvider {
 public:
  // Dropbox's and OneDrive's; nullptr for Frame.io, which is reached through share links.
  T* of(provider::ProviderKind kind) {
    switch (kind) {
      case provider::ProviderKind::Dropbox:
        return &values_[0];
      case provider::ProviderKind::OneDrive:
        return &values_[1];
      case provider::ProviderKind::Frameio:
        return nullptr;
    }
    return nullptr;
  }

  // Every one, to look over all of them.
  std::array<T, 2>& all() { return values_; }

 private:
  std::array<T, 2> values_{};
};

// The token renewals under way (sessions/session.cc), per provider by the access token they
// replace: every range refused with one token waits on the same renewal, whose outcome is
// the new token or the display text of the failed refresh. The plain mutex is held only to
// look up, add or remove an entry.
struct TokenRenewals {
  using Outcome = runtime::SharedOutcome<Result<std::string, std::string>>;
  using UnderWay = std::map<std::string, std::shared_ptr<Outcome>>;

  std::mutex mutex;
  BySignInProvider<UnderWay> under_way;

  // Requests waiting on a renewal now.
  std::size_t waiting() {
    std::lock_guard lock(mutex);
    std::size_t n = 0;
    for (const auto& renewals : under_way.all()) {
      for (const auto& [refused, outcome] : renewals) n += outcome->waiting();
    }
    return n;
  }
};

// The sign-in port has one owner: the sign-in listening on it now (sessions/sign_in.cc). A newer
// sign-in ends it and takes the port once it has let go. The plain mutex is held only to
// look at or swap the owner.
struct SignInListening;
struct SignInPort {
  std::mutex mutex;
  std::shared_ptr<SignInListening> current;
};

struct AppState {
  engine::RunningJobs running_jobs;
  // The session of each provider that signs in.
  BySignInProvider<runtime::Guarded<provider::TokenSession>> sessions;
  runtime::Guarded<provider::FrameioState> frameio_state;
  engine::HashCache hash_cache;
  // What every copy job shares: the last-step locks and the partial files.
  std::shared_ptr<engine::CopyShared> copies = std::make_shared<engine::CopyShared>();
  TokenRenewals token_renewals;
  SignInPort sign_in_port;
  WatchDirsSaves watch_dirs_saves;
  // The number of the next media probe's worker, which the failure text of one that threw
  // names.
  std::atomic<std::uint64_t> next_probe_worker{1};
};

}  // namespace quarlane::state
