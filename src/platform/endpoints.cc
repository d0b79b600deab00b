/*
 * Keeps each endpoint's URL in a map keyed by its constant's name. The constructor copies the
 * static production table, get reads a value and set replaces one. Neither adds a name, so the map
 * holds exactly the table's names.
 */
#include "platform/endpoints.h"

#include <stdexcept>

namespace quarlane::platform {

// Built once on the first call and shared by every instance; its vector keeps the listed order,
// which the sorted map does not.
const std::vector<std::pair<std::string_view, std::string_view>>& Endpoints::defaults() {
  static const std::vector<std::pair<std::string_view, std::string_view>> table = {
      {kDropboxApiBase, "https://api.dropboxapi.com/2"},
      {kDropboxContentBase, "https://content.dropboxapi.com/2"},
      {kDropboxNotifyBase, "https://notify.dropboxapi.com/2"},
      {kGraphBase, "https://graph.microsoft.com/v1.0"},
      {kDropboxTokenUrl, "https://api.dropboxapi.com/oauth2/token"},
      {kDropboxAuthorizeUrl, "https://www.dropbox.com/oauth2/authorize"},
      {kMicrosoftTokenUrl, "https://login.microsoftonline.com/common/oauth2/v2.0/token"},
      {kMicrosoftAuthorizeUrl, "https://login.microsoftonline.com/common/oauth2/v2.0/authorize"},
      {kFrameioGraphqlUrl, "https://api.frame.io/graphql"},
  };
  return table;
}

Endpoints::Endpoints() {
  for (const auto& [name, url] : defaults()) values_.emplace(name, url);
}

const std::string& Endpoints::get(std::string_view name) const {
  const auto it = values_.find(name);
  // An unknown name throws instead of returning an empty value.
  if (it == values_.end()) throw std::logic_error("unknown endpoint " + std::string(name));
  return it->second;
}

bool Endpoints::set(std::string_view name, std::string url) {
  const auto it = values_.find(name);
  // An unknown name is never added: the map stays as it was.
  if (it == values_.end()) return false;
  it->second = std::move(url);
  return true;
}

}  // namespace quarlane::platform
