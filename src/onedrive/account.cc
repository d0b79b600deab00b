/*
 * Fetches the signed-in OneDrive user's Graph profile and turns it into provider::AccountInfo.
 */
#include "onedrive/account.h"

namespace quarlane::onedrive {
namespace {

struct MeResp {
  std::string id;
  std::optional<std::string> display_name;
  std::optional<std::string> user_principal_name;
  std::optional<std::string> mail;
};

// Only id is required; a missing displayName, userPrincipalName or mail decodes as absent.
bool decode(const Json& value, MeResp& out, DecodeError& error) {
  return RecordReader(value, "MeResp", {"id", "displayName", "userPrincipalName", "mail"})
      .required("id", out.id)
      .optional("displayName", out.display_name)
      .optional("userPrincipalName", out.user_principal_name)
      .optional("mail", out.mail)
      .finish(error);
}

}  // namespace

Task<Result<provider::AccountInfo, OneDriveError>> onedrive_account(const OneDriveClient& client) {
  auto me = co_await graph_get<MeResp>(client, client.graph_base + "/me", kGraphRetry);
  // A failed request passes its OneDriveError on unchanged.
  if (!me) co_return std::move(me).error();
  provider::AccountInfo info;
  // For the email, mail is used when present, otherwise userPrincipalName, and empty text when
  // both are absent.
  info.account_id = std::move(me->id);
  // Presence decides: a "mail" that is present but empty still wins.
  info.email = me->mail ? std::move(*me->mail) : me->user_principal_name.value_or("");
  info.display_name = me->display_name.value_or("");
  co_return info;
}

}  // namespace quarlane::onedrive
