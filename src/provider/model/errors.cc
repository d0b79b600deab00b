/*
 * Turns each provider's error into display text and into the shared ProviderError, case by case
 * over the error's kind. The Dropbox and OneDrive overloads go through one template over
 * OAuthClientError, differing only in the prefix put before API text. Frame.io, OAuth and
 * ProviderError have switches of their own. Every case returns, so the statement after a switch
 * runs only for a kind value none of its cases names.
 */
#include "provider/model/errors.h"

namespace quarlane::provider {
namespace {

// Network, auth and the other kinds get a fixed prefix; only an API error takes the caller's
// prefix, so the two providers read alike except there.
template <ProviderKind P>
std::string oauth_display(const OAuthClientError<P>& e, std::string_view api_prefix) {
  switch (e.kind) {
    case ClientErrorKind::Network:
      return "network error: " + e.text;
    case ClientErrorKind::Auth:
      return "authentication error: " + e.text;
    case ClientErrorKind::Api:
      return std::string(api_prefix) + e.text;
    case ClientErrorKind::Io:
      return "i/o error: " + e.text;
    case ClientErrorKind::TokenStore:
      return "token storage error: " + e.text;
    case ClientErrorKind::NotAuthenticated:
      return "not authenticated";
    case ClientErrorKind::Cancelled:
      return "cancelled";
  }
  return {};
}

// Auth, API and token-storage kinds all become an API error with the bare text, so a caller
// holding the ProviderError can no longer tell them apart; NotAuthenticated and Cancelled drop the
// text.
template <ProviderKind P>
ProviderError oauth_to_provider(OAuthClientError<P> e) {
  switch (e.kind) {
    case ClientErrorKind::Network:
      return ProviderError::network(std::move(e.text));
    case ClientErrorKind::Auth:
    case ClientErrorKind::Api:
    case ClientErrorKind::TokenStore:
      return ProviderError::api(std::move(e.text));
    case ClientErrorKind::Io:
      return ProviderError::io(std::move(e.text));
    case ClientErrorKind::NotAuthenticated:
      return ProviderError::not_authenticated();
    case ClientErrorKind::Cancelled:
      return ProviderError::cancelled();
  }
  // A kind no case names still yields an API error carrying the text, where the display functions
  // give an empty string.
  return ProviderError::api(std::move(e.text));
}

}  // namespace

std::string display_text(const DropboxError& error) {
  return oauth_display(error, "Dropbox API error: ");
}

std::string display_text(const OneDriveError& error) {
  return oauth_display(error, "Graph API error: ");
}

std::string display_text(const OAuthError& error) {
  switch (error.kind) {
    case OAuthError::Kind::Network:
      return "network error: " + error.text;
    case OAuthError::Kind::Auth:
      return "authentication error: " + error.text;
    case OAuthError::Kind::SignInEnded:
      // A sign-in that has ended reads as an authentication error, with the advice to connect
      // again placed before the text.
      return "authentication error: sign-in expired, connect again: " + error.text;
    case OAuthError::Kind::Io:
      return "i/o error: " + error.text;
    case OAuthError::Kind::TokenStore:
      return "token storage error: " + error.text;
    case OAuthError::Kind::NotAuthenticated:
      return "not authenticated";
    case OAuthError::Kind::Cancelled:
      return "cancelled";
  }
  return {};
}

std::string display_text(const FrameioError& error) {
  switch (error.kind) {
    case FrameioError::Kind::Network:
      return "network error: " + error.text;
    case FrameioError::Kind::InvalidLink:
      return "not a valid Frame.io share link: " + error.text;
    case FrameioError::Kind::Api:
      return "Frame.io API error: " + error.text;
    case FrameioError::Kind::NotFound:
      return "not found: " + error.text;
    case FrameioError::Kind::NotAccessible:
      return "share not accessible (private or expired)";
    case FrameioError::Kind::Cancelled:
      return "cancelled";
  }
  return {};
}

std::string display_text(const ProviderError& error) {
  switch (error.kind) {
    case ProviderError::Kind::NotAuthenticated:
      return "not authenticated";
    case ProviderError::Kind::NotFound:
      // A not-found error is shown as a missing path.
      return "path not found: " + error.text;
    case ProviderError::Kind::Network:
      return "network error: " + error.text;
    case ProviderError::Kind::Api:
      return "provider API error: " + error.text;
    case ProviderError::Kind::Io:
      return "i/o error: " + error.text;
    case ProviderError::Kind::Cancelled:
      return "cancelled";
  }
  return {};
}

ProviderError to_provider_error(DropboxError error) { return oauth_to_provider(std::move(error)); }
ProviderError to_provider_error(OneDriveError error) { return oauth_to_provider(std::move(error)); }

ProviderError to_provider_error(FrameioError error) {
  switch (error.kind) {
    case FrameioError::Kind::Network:
      return ProviderError::network(std::move(error.text));
    case FrameioError::Kind::InvalidLink:
    case FrameioError::Kind::Api:
      return ProviderError::api(std::move(error.text));
    case FrameioError::Kind::NotFound:
      return ProviderError::not_found(std::move(error.text));
    case FrameioError::Kind::NotAccessible:
      // A share that is private or expired is reported as not authenticated, and its text is
      // dropped.
      return ProviderError::not_authenticated();
    case FrameioError::Kind::Cancelled:
      return ProviderError::cancelled();
  }
  return ProviderError::api(std::move(error.text));
}

}  // namespace quarlane::provider
