/*
 * Fetches and decodes the signed-in Dropbox account. dropbox_account posts
 * /users/get_current_account without a body and without the path root, then checks the answer's
 * status with read_text_checked. account_from_text then decodes that text through the record
 * decoders below into a provider::AccountInfo. The response records exist only as the decoders'
 * targets.
 */
#include "dropbox/account.h"

#include "base/json.h"

namespace quarlane::dropbox {
namespace {

struct Name {
  std::string display_name;
};

struct RootInfo {
  std::string root_namespace_id;
};

// Name, account_id and email must be present; root_info may be absent.
struct AccountResp {
  std::string account_id;
  std::string email;
  Name name;
  std::optional<RootInfo> root_info;
};

bool decode(const Json& value, Name& out, DecodeError& error) {
  return RecordReader(value, "Name", {"display_name"})
      .required("display_name", out.display_name)
      .finish(error);
}

bool decode(const Json& value, RootInfo& out, DecodeError& error) {
  return RecordReader(value, "RootInfo", {"root_namespace_id"})
      .required("root_namespace_id", out.root_namespace_id)
      .finish(error);
}

bool decode(const Json& value, AccountResp& out, DecodeError& error) {
  return RecordReader(value, "AccountResp", {"account_id", "email", "name", "root_info"})
      .required("account_id", out.account_id)
      .required("email", out.email)
      .required("name", out.name)
      .optional("root_info", out.root_info)
      .finish(error);
}

}  // namespace

Result<provider::AccountInfo, DropboxError> account_from_text(std::string_view text) {
  auto account = decode_json_text<AccountResp>(text);
  // A body that passed the status check but does not decode still fails, as an Api error carrying
  // the decoder's message.
  if (!account) return DropboxError::api("malformed account response: " + account.error());
  provider::AccountInfo info;
  info.account_id = std::move(account->account_id);
  info.email = std::move(account->email);
  info.display_name = std::move(account->name.display_name);
  // Without root_info, root_namespace_id stays as AccountInfo default-constructs it.
  if (account->root_info) info.root_namespace_id = std::move(account->root_info->root_namespace_id);
  return info;
}

Task<Result<provider::AccountInfo, DropboxError>> dropbox_account(const DropboxClient& client) {
  // No body, no Content-Type and never the path root.
  auto text = client::read_text_checked(
      co_await client::api_call(client, "/users/get_current_account", std::nullopt, false));
  // A transport failure or a status outside 200..299 is returned as it is, never decoded.
  if (!text) co_return std::move(text).error();
  co_return account_from_text(*text);
}

}  // namespace quarlane::dropbox
