// Placeholder bodies until the share registry is built: no share can be active yet.
#include "lib/frameio_session.h"

namespace quarlane::lib {

Task<Result<provider::ProviderClient, std::string>> frameio_provider_session(
    const platform::AppHandle&, AppState&) {
  co_return fail(std::string(kNoFrameioShare));
}

Task<Result<void, std::string>> frameio_disconnect(const platform::AppHandle&, AppState& state) {
  auto frameio = co_await state.frameio_state.lock();
  frameio->active.reset();
  co_return Result<void, std::string>();
}

Task<Result<std::optional<provider::AccountInfo>, std::string>> frameio_account(
    const platform::AppHandle&, AppState&) {
  co_return std::optional<provider::AccountInfo>();
}

}  // namespace quarlane::lib
