// Every network endpoint of the core by its constant's name. The production values are
// compiled in; only the headless host and tests replace them, by name.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quarlane::platform {

inline constexpr std::string_view kDropboxApiBase = "DROPBOX_API_BASE";
inline constexpr std::string_view kDropboxContentBase = "DROPBOX_CONTENT_BASE";
inline constexpr std::string_view kDropboxNotifyBase = "DROPBOX_NOTIFY_BASE";
inline constexpr std::string_view kGraphBase = "GRAPH_BASE";
inline constexpr std::string_view kDropboxTokenUrl = "DROPBOX_TOKEN_URL";
inline constexpr std::string_view kDropboxAuthorizeUrl = "DROPBOX_AUTHORIZE_URL";
inline constexpr std::string_view kMicrosoftTokenUrl = "MICROSOFT_TOKEN_URL";
inline constexpr std::string_view kMicrosoftAuthorizeUrl = "MICROSOFT_AUTHORIZE_URL";
inline constexpr std::string_view kFrameioGraphqlUrl = "FRAMEIO_GRAPHQL_URL";

class Endpoints {
 public:
  // The compiled-in production endpoints.
  Endpoints();

  // The value of a known name; the production value unless replaced.
  const std::string& get(std::string_view name) const;
  // Replaces a known name's value; false for an unknown name.
  bool set(std::string_view name, std::string url);
  // Every name with its production value, in a fixed order (for --help).
  static const std::vector<std::pair<std::string_view, std::string_view>>& defaults();

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace quarlane::platform
