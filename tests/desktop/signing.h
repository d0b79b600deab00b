// Throwaway minisign keys for update tests, made with the minisign tool at test time (no
// private key lives in the repository), and the update manifest the updater reads.
#pragma once

#include <filesystem>
#include <string>

namespace quarlane::testing {

class SigningKey {
 public:
  // Makes a new key pair (without a password) in `folder`; fails the test on error.
  static SigningKey create(const std::filesystem::path& folder);

  // The text of a minisign signature of `file` with this trusted comment.
  std::string sign(const std::filesystem::path& file, const std::string& trusted_comment) const;
  // The Base64 of the two-line public-key text, as the configuration holds it.
  std::string public_key_base64() const;

 private:
  std::filesystem::path public_key_;
  std::filesystem::path secret_key_;
};

std::string base64(const std::string& bytes);

// A manifest offering `version` for linux-x86_64 at `url` with this signature text.
std::string update_manifest(const std::string& version, const std::string& url,
                            const std::string& signature_text);

}  // namespace quarlane::testing
