/*
 * Creates minisign key pairs and signatures by running the minisign tool through run_capture, and
 * builds update manifests whose signature field is the Base64 of a whole signature file. A failing
 * tool is reported through EXPECT_TRUE, not by throwing, so callers still get a key or some text
 * after a failure and the test goes on.
 */
#include "signing.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <vector>

#include "base/json.h"
#include "desktop_session.h"
#include "support/sandbox.h"

namespace quarlane::testing {
namespace {

// Only PATH is passed on, with the standard system folders used when it is unset, so the tool
// inherits no other settings.
std::vector<std::string> tool_env() {
  const char* path = std::getenv("PATH");
  return {std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin")};
}

}  // namespace

SigningKey SigningKey::create(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  SigningKey key;
  key.public_key_ = folder / "key.pub";
  key.secret_key_ = folder / "key.sec";
  int code = -1;
  // -W makes the key pair without a password, so sign never prompts, and -f lets it overwrite a
  // pair already in the folder.
  const auto out = run_capture({"minisign", "-G", "-W", "-f", "-p", key.public_key_.string(), "-s",
                                key.secret_key_.string()},
                               tool_env(), std::chrono::seconds(10), &code);
  EXPECT_TRUE(out && code == 0) << "minisign -G failed";
  return key;
}

std::string SigningKey::sign(const std::filesystem::path& file,
                             const std::string& trusted_comment) const {
  // The signature is written beside the file with a .minisig suffix, and its text is then read
  // back from there.
  const std::filesystem::path signature = file.string() + ".minisig";
  int code = -1;
  const auto out = run_capture({"minisign", "-S", "-s", secret_key_.string(), "-m", file.string(),
                                "-x", signature.string(), "-t", trusted_comment},
                               tool_env(), std::chrono::seconds(10), &code);
  EXPECT_TRUE(out && code == 0) << "minisign -S failed";
  return Sandbox::read(signature);
}

std::string SigningKey::public_key_base64() const { return base64(Sandbox::read(public_key_)); }

std::string base64(const std::string& bytes) {
  // EVP_EncodeBlock writes four characters for every three bytes, rounded up, plus a closing NUL.
  // For 4 bytes the buffer holds 4*2+1=9, and the returned length 8 drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string update_manifest(const std::string& version, const std::string& url,
                            const std::string& signature_text) {
  Json manifest = {
      {"version", version},
      {"notes", "Fixes"},
      {"pub_date", "2026-12-01T00:00:00Z"},
      {"platforms", {{"linux-x86_64", {{"signature", base64(signature_text)}, {"url", url}}}}}};
  return manifest.dump();
}

}  // namespace quarlane::testing
