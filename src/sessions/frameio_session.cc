// The Frame.io side of the session commands: the active share's link, copied under the
// Frame.io lock, becomes a client without any request; deselecting saves the share list
// under that lock.
#include "sessions/frameio_session.h"

#include "frameio/client.h"
#include "sessions/frameio_shares.h"

namespace quarlane::sessions {

Task<Result<remote::ProviderClient, std::string>> frameio_provider_session(
    const platform::AppHandle& app, state::AppState& state) {
  std::optional<std::string> active;
  {
    auto frameio = co_await state.frameio_state.lock();
    active = frameio->active;
  }
  if (!active) co_return fail(std::string(kNoFrameioShare));
  auto client = frameio::FrameioClient::from_link(
      *active, app.endpoints.get(platform::kFrameioGraphqlUrl), app.sleeper, app.http);
  if (!client) co_return fail(display_text(client.error()));
  co_return remote::ProviderClient(std::move(*client));
}

Task<Result<void, std::string>> frameio_disconnect(const platform::AppHandle& app,
                                                   state::AppState& state) {
  auto frameio = co_await state.frameio_state.lock();
  frameio->active.reset();
  auto saved = co_await save_frameio_shares(app, *frameio);
  co_return saved;
}

}  // namespace quarlane::sessions
