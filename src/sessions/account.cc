#include "sessions/account.h"

#include "dropbox/account.h"
#include "onedrive/account.h"
#include "sessions/frameio_session.h"
#include "sessions/session.h"

namespace quarlane::sessions {

Task<Result<std::optional<provider::AccountInfo>, std::string>> provider_account(
    const platform::AppHandle& app, state::AppState& state, provider::ProviderKind kind) {
  using Answer = Result<std::optional<provider::AccountInfo>, std::string>;
  if (kind == provider::ProviderKind::Frameio) co_return co_await frameio_account(app, state);
  auto session = co_await provider_session(app, state, kind);
  if (!session) co_return std::optional<provider::AccountInfo>();
  if (auto* dropbox = std::get_if<dropbox::DropboxClient>(&*session)) {
    auto account = co_await dropbox::dropbox_account(*dropbox);
    if (!account) co_return Answer(display_text(to_provider_error(std::move(account).error())));
    co_return std::optional<provider::AccountInfo>(std::move(*account));
  }
  if (auto* onedrive = std::get_if<onedrive::OneDriveClient>(&*session)) {
    auto account = co_await onedrive::onedrive_account(*onedrive);
    if (!account) co_return Answer(display_text(to_provider_error(std::move(account).error())));
    co_return std::optional<provider::AccountInfo>(std::move(*account));
  }
  co_return std::optional<provider::AccountInfo>();
}

}  // namespace quarlane::sessions
