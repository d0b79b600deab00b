// The self-updater: reads the update manifest over the core's HTTP layer, offers only a
// strictly newer version, downloads the package over HTTPS, verifies its minisign signature
// against the configured public key, and installs it only when the version its signed
// trusted comment names ("version:X.Y.Z") is the offered one, so that an old signed package
// under a newer manifest cannot roll the application back; only then is our executable
// replaced atomically. A package that fails any step changes nothing. Requests run as
// runtime tasks; answers go through the caller's resolver.
#pragma once

#include <compare>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "commands/invocation.h"
#include "http/http.h"
#include "platform/replace_file.h"
#include "runtime/runtime.h"

namespace quarlane::desktop {

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string current_version;
  std::string target = "linux-x86_64";   // the manifest's platform key
  platform::ReplaceFault replace_fault;  // the executable's replace; empty in the product
  http::ClientOptions http;  // the settings of its HTTP clients (the test build's roots)
};

struct UpdateOffer {
  std::string version;
  std::string url;
  std::string signature;
  std::optional<std::string> notes;
  std::optional<std::string> date;
};

// A MAJOR.MINOR.PATCH version, optionally "v"-prefixed, with an optional pre-release part
// (which sorts before its release, its dot-separated identifiers in SemVer's order) and build
// part (ignored).
struct Version {
  unsigned long major = 0, minor = 0, patch = 0;
  std::string pre;
};
std::optional<Version> parse_version(std::string_view text);
std::strong_ordering compare_versions(const Version& a, const Version& b);

// The value of the first "version:" token of a signature's trusted comment
// ("timestamp:1733000000 file:quarlane-1.2.3 version:1.2.3" gives "1.2.3").
std::optional<std::string> signed_version(std::string_view trusted_comment);

// The offer in a manifest for `target`, or nothing when it is not newer than `current`. A
// package address that is not https is refused.
Result<std::optional<UpdateOffer>, std::string> read_manifest(std::string_view text,
                                                              std::string_view current,
                                                              std::string_view target);

// Writes `bytes` beside `target` and renames it over `target` (mode 0755): all or nothing.
Result<void, std::string> replace_file_atomically(const std::string& target,
                                                  std::span<const unsigned char> bytes,
                                                  const platform::ReplaceFault& fault);

class Updater {
 public:
  // Receives the progress messages of a download as JSON text, on a worker thread.
  using Progress = std::function<void(std::string message_json)>;

  Updater() = default;
  Updater(runtime::Runtime& runtime, UpdaterSettings settings, std::string executable);

  // Answers null, or {"version", "currentVersion", "date", "body"} for a newer version.
  void check(commands::Resolver resolver);
  // Downloads, verifies and installs the update found by the last check; answers null.
  void download_and_install(Progress progress, commands::Resolver resolver);

  struct State;

 private:
  runtime::Runtime* runtime_ = nullptr;
  std::shared_ptr<State> state_;
};

}  // namespace quarlane::desktop
