// The credential store on Linux: the Secret Service (GNOME Keyring, KWallet, ...) through
// libsecret. One item per entry, found by the attributes service = the application
// identifier and username = the entry name, labelled "<entry>.<identifier>". The calls are
// synchronous D-Bus round trips: callers keep them off the GTK main thread.
#include <libsecret/secret.h>

#include <memory>

#include "base/utf8.h"
#include "platform/credentials.h"

namespace quarlane::platform {
namespace {

const SecretSchema* token_schema() {
  static const std::string name(kCredentialService);
  static const SecretSchema schema = {
      name.c_str(),
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  return &schema;
}

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct PasswordFree {
  void operator()(gchar* p) const { secret_password_free(p); }
};
using PasswordPtr = std::unique_ptr<gchar, PasswordFree>;

CredentialError store_error(const ErrorPtr& error, const char* what) {
  return CredentialError{false, std::string(what) + ": " +
                                    (error && error->message ? error->message : "unknown error")};
}

}  // namespace

CredentialStore system_credentials() {
  CredentialStore store;
  store.load = [](std::string_view entry) -> Result<std::string, CredentialError> {
    const std::string user(entry), service(kCredentialService);
    GError* raw = nullptr;
    PasswordPtr secret(secret_password_lookup_sync(token_schema(), nullptr, &raw, "service",
                                                   service.c_str(), "username", user.c_str(),
                                                   nullptr));
    ErrorPtr error(raw);
    if (error) return store_error(error, "reading the credential failed");
    if (!secret) return CredentialError{true, "no credential stored"};
    std::string text(secret.get());
    if (!is_valid_utf8(text)) return CredentialError{false, "the stored credential is not text"};
    return text;
  };
  store.save = [](std::string_view entry,
                  std::string_view secret) -> Result<void, CredentialError> {
    if (auto size = check_secret_size(secret); !size) return size.error();
    const std::string user(entry), service(kCredentialService), value(secret);
    const std::string label = user + "." + service;
    GError* raw = nullptr;
    const gboolean stored = secret_password_store_sync(
        token_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr, &raw,
        "service", service.c_str(), "username", user.c_str(), nullptr);
    ErrorPtr error(raw);
    if (!stored || error) return store_error(error, "writing the credential failed");
    return {};
  };
  store.remove = [](std::string_view entry) -> Result<void, CredentialError> {
    const std::string user(entry), service(kCredentialService);
    GError* raw = nullptr;
    const gboolean removed =
        secret_password_clear_sync(token_schema(), nullptr, &raw, "service", service.c_str(),
                                   "username", user.c_str(), nullptr);
    ErrorPtr error(raw);
    if (error) return store_error(error, "removing the credential failed");
    if (!removed) return CredentialError{true, "no credential stored"};
    return {};
  };
  return store;
}

}  // namespace quarlane::platform
