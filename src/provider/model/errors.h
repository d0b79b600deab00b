// The errors of the provider clients, of the sign-in pieces they share, and the common
// ProviderError of provider-independent operations. Each has one display_text (the only
// rendering a user sees) and the client errors convert into ProviderError keeping their
// text without the display prefix.
#pragma once

#include <optional>
#include <string>

#include "http/http.h"
#include "provider/model/kind.h"

namespace quarlane::provider {

// The variants shared by DropboxError and OneDriveError. Cancelled: the caller's job was
// cancelled; it is never shown as a failure.
enum class ClientErrorKind { Network, Auth, Api, Io, TokenStore, NotAuthenticated, Cancelled };

template <ProviderKind P>
struct OAuthClientError {
  ClientErrorKind kind = ClientErrorKind::Network;
  std::string text;  // empty for NotAuthenticated

  static OAuthClientError network(std::string t) {
    return {ClientErrorKind::Network, std::move(t)};
  }
  static OAuthClientError auth(std::string t) { return {ClientErrorKind::Auth, std::move(t)}; }
  static OAuthClientError api(std::string t) { return {ClientErrorKind::Api, std::move(t)}; }
  static OAuthClientError io(std::string t) { return {ClientErrorKind::Io, std::move(t)}; }
  static OAuthClientError token_store(std::string t) {
    return {ClientErrorKind::TokenStore, std::move(t)};
  }
  static OAuthClientError not_authenticated() { return {ClientErrorKind::NotAuthenticated, {}}; }
  static OAuthClientError cancelled() { return {ClientErrorKind::Cancelled, {}}; }
  bool operator==(const OAuthClientError&) const = default;
};

using DropboxError = OAuthClientError<ProviderKind::Dropbox>;
using OneDriveError = OAuthClientError<ProviderKind::OneDrive>;

// The error of the sign-in pieces that Dropbox and Microsoft share (the redirect listener,
// the token endpoint, the refresh-token store); its texts are those of the client errors.
// SignInEnded: the token endpoint refused the grant for good (the refresh token expired or
// was revoked, or the user must sign in again); its text is the service's own short one.
struct OAuthError {
  enum class Kind { Network, Auth, SignInEnded, Io, TokenStore, NotAuthenticated, Cancelled };
  Kind kind = Kind::Network;
  std::string text;  // empty for NotAuthenticated and Cancelled

  static OAuthError network(std::string t) { return {Kind::Network, std::move(t)}; }
  static OAuthError auth(std::string t) { return {Kind::Auth, std::move(t)}; }
  static OAuthError sign_in_ended(std::string t) { return {Kind::SignInEnded, std::move(t)}; }
  static OAuthError io(std::string t) { return {Kind::Io, std::move(t)}; }
  static OAuthError token_store(std::string t) { return {Kind::TokenStore, std::move(t)}; }
  static OAuthError not_authenticated() { return {Kind::NotAuthenticated, {}}; }
  static OAuthError cancelled() { return {Kind::Cancelled, {}}; }
  bool operator==(const OAuthError&) const = default;
};

struct FrameioError {
  enum class Kind { Network, InvalidLink, Api, NotFound, NotAccessible, Cancelled };
  Kind kind = Kind::Network;
  std::string text;  // empty for NotAccessible and Cancelled

  static FrameioError network(std::string t) { return {Kind::Network, std::move(t)}; }
  static FrameioError invalid_link(std::string t) { return {Kind::InvalidLink, std::move(t)}; }
  static FrameioError api(std::string t) { return {Kind::Api, std::move(t)}; }
  static FrameioError not_found(std::string t) { return {Kind::NotFound, std::move(t)}; }
  static FrameioError not_accessible() { return {Kind::NotAccessible, {}}; }
  static FrameioError cancelled() { return {Kind::Cancelled, {}}; }
  bool operator==(const FrameioError&) const = default;
};

struct ProviderError {
  // Cancelled: the work's job was cancelled (a wait ended by the cancel, or a step it did
  // not start); the engine ends such a file silently.
  enum class Kind { NotAuthenticated, NotFound, Network, Api, Io, Cancelled };
  Kind kind = Kind::Api;
  std::string text;  // empty for NotAuthenticated and Cancelled

  static ProviderError not_authenticated() { return {Kind::NotAuthenticated, {}}; }
  static ProviderError not_found(std::string t) { return {Kind::NotFound, std::move(t)}; }
  static ProviderError network(std::string t) { return {Kind::Network, std::move(t)}; }
  static ProviderError api(std::string t) { return {Kind::Api, std::move(t)}; }
  static ProviderError io(std::string t) { return {Kind::Io, std::move(t)}; }
  static ProviderError cancelled() { return {Kind::Cancelled, {}}; }
  bool is_cancelled() const { return kind == Kind::Cancelled; }
  bool operator==(const ProviderError&) const = default;
};

std::string display_text(const DropboxError& error);
std::string display_text(const OneDriveError& error);
std::string display_text(const OAuthError& error);
std::string display_text(const FrameioError& error);
std::string display_text(const ProviderError& error);

ProviderError to_provider_error(DropboxError error);
ProviderError to_provider_error(OneDriveError error);
ProviderError to_provider_error(FrameioError error);

// An HTTP failure (connect, time-out, send, body read, bad address) as the Network variant
// of a client error, holding the HTTP layer's own description; a cancelled request as the
// Cancelled variant.
template <class E>
E client_error_from_http(const http::HttpError& error) {
  if (error.kind == http::ErrorKind::Cancelled) return E::cancelled();
  return E::network(error.message);
}

// A failing status (outside 200 to 299) whose answer broke off while its body was read:
// callers still judge the status, with an empty body.
inline std::optional<int> failing_status_of(const http::HttpError& error) {
  if (error.status == 0 || (error.status >= 200 && error.status <= 299)) return std::nullopt;
  return error.status;
}

}  // namespace quarlane::provider
