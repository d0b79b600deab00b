/*
 * Tests the desktop updater: version parsing and SemVer ordering, manifest reading, the version
 * named in a signature's trusted comment, and full check-then-install runs against a local HTTPS
 * package server. The install tests sign packages with throwaway minisign keys from signing.h,
 * drive an Updater on a two-thread runtime, turn its Resolver into a future with await_answer, and
 * collect progress messages from the install's channel. Each install case starts from an
 * executable holding known bytes. A refusal or failure must leave those bytes and no other file in
 * its folder, and a success must replace them with an executable package.
 */
#include "desktop/updater.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <mutex>

#include "desktop/minisign.h"
#include "http/ca_bundle.h"
#include "platform/replace_file.h"
#include "signing.h"
#include "support/fake_server.h"
#include "support/sandbox.h"
#include "support/tls_server.h"

namespace quarlane::desktop {
namespace {

using testing::FakeServer;
using testing::Reply;
using testing::Sandbox;
using testing::SigningKey;

// Cases give the sign of compare_versions. A leading v is accepted, build metadata after + is
// ignored so 1.2.2+build.5 equals 1.2.2, and a pre-release sorts below its own release but above
// older releases.
TEST(Updater, VersionsCompareByNumberWithPreReleasesFirst) {
  const struct {
    const char* a;
    const char* b;
    int order;  // sign of a <=> b
  } cases[] = {
      {"1.2.3", "1.2.2", 1},         {"1.2.2", "1.2.2", 0},         {"1.10.0", "1.9.9", 1},
      {"v2.0.0", "1.99.99", 1},      {"1.3.0-beta.1", "1.3.0", -1}, {"1.3.0-beta.1", "1.2.2", 1},
      {"1.2.2+build.5", "1.2.2", 0}, {"0.9.0", "1.2.2", -1},
  };
  for (const auto& c : cases) {
    const auto a = parse_version(c.a);
    const auto b = parse_version(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    const auto order = compare_versions(*a, *b);
    const int sign = order < 0 ? -1 : order > 0 ? 1 : 0;
    EXPECT_EQ(sign, c.order) << c.a << " vs " << c.b;
  }
  // A version needs exactly three numeric parts and no trailing text, so a missing part, a
  // non-digit part, an empty pre-release after the dash and a trailing space are all refused.
  for (const char* bad : {"", "1.2", "1.2.x", "one.two.three", "1.2.3-", "1.2.3 "}) {
    EXPECT_FALSE(parse_version(bad)) << bad;
  }
}

// The cases follow SemVer precedence. Numeric identifiers compare as numbers, even beyond 64-bit
// range; a numeric identifier sorts before an alphanumeric one; a longer identifier list wins when
// the shorter one is its prefix; alphanumeric identifiers compare by ASCII bytes.
TEST(Updater, PreReleasesCompareAsSemVerOrdersThem) {
  // Each pair is older first.
  const struct {
    const char* older;
    const char* newer;
  } cases[] = {
      {"1.3.0-rc.9", "1.3.0-rc.10"},
      {"1.3.0-beta.2", "1.3.0-beta.11"},
      {"1.3.0-2", "1.3.0-10"},
      {"1.3.0-rc.1", "1.3.0-rc.1.1"},
      {"1.3.0-alpha", "1.3.0-alpha.1"},
      {"1.3.0-alpha.1", "1.3.0-alpha.beta"},
      {"1.3.0-1", "1.3.0-alpha"},
      {"1.3.0-alpha.beta", "1.3.0-beta"},
      {"1.3.0-beta", "1.3.0-beta.2"},
      {"1.3.0-rc.1", "1.3.0"},
      {"1.3.0-Beta", "1.3.0-alpha"},  // ASCII order: upper case first
      {"1.3.0-rc.99999999999999999999", "1.3.0-rc.100000000000000000000"},
      {"1.3.0-rc.9", "1.3.0-rc.9a"},
  };
  for (const auto& c : cases) {
    const auto older = parse_version(c.older);
    const auto newer = parse_version(c.newer);
    ASSERT_TRUE(older && newer) << c.older << " " << c.newer;
    EXPECT_EQ(compare_versions(*older, *newer), std::strong_ordering::less)
        << c.older << " vs " << c.newer;
    EXPECT_EQ(compare_versions(*newer, *older), std::strong_ordering::greater)
        << c.newer << " vs " << c.older;
    // A version must also compare equal to itself.
    EXPECT_EQ(compare_versions(*older, *older), std::strong_ordering::equal) << c.older;
    // The comparison that offers: the newer is offered over the older, never the reverse.
    const auto offer = [](const char* offered, const char* running) {
      auto read = read_manifest(testing::update_manifest(offered, "https://example.com/pkg", "s"),
                                running, "linux-x86_64");
      return read && read->has_value();
    };
    EXPECT_TRUE(offer(c.newer, c.older)) << c.newer << " over " << c.older;
    EXPECT_FALSE(offer(c.older, c.newer)) << c.older << " over " << c.newer;
  }
}

TEST(Updater, TheManifestOffersOnlyAStrictlyNewerVersion) {
  const std::string sig = "dW50cnVzdGVk";
  const auto manifest = [&](const std::string& version) {
    return testing::update_manifest(version, "https://example.com/pkg", "sig");
  };
  const struct {
    std::string version;
    bool offered;
  } cases[] = {
      {"1.2.3", true}, {"2.0.0", true}, {"1.2.2", false}, {"1.2.1", false}, {"1.2.2-rc.1", false}};
  // Against running 1.2.2, only strictly newer versions are offered. An equal version, an older
  // one and a pre-release of 1.2.2 give a successful read with no offer.
  for (const auto& c : cases) {
    auto offer = read_manifest(manifest(c.version), "1.2.2", "linux-x86_64");
    ASSERT_TRUE(offer) << c.version << ": " << offer.error();
    EXPECT_EQ(offer->has_value(), c.offered) << c.version;
    if (c.offered) {
      EXPECT_EQ((*offer)->url, "https://example.com/pkg");
      EXPECT_EQ((*offer)->notes, "Fixes");
    }
  }
  // Each of these is an error, not an empty offer: text that is not JSON, a version that does not
  // parse, no entry for this platform, a package address that is not https, and an entry with no
  // signature.
  for (
      const char* bad :
      {"not json", R"({"version":"x"})",
       R"({"version":"9.0.0","platforms":{"windows-x86_64":{"url":"https://a/b","signature":"s"}}})",
       R"({"version":"9.0.0","platforms":{"linux-x86_64":{"url":"file:///etc/passwd","signature":"s"}}})",
       R"({"version":"9.0.0","platforms":{"linux-x86_64":{"url":"http://a/b","signature":"s"}}})",
       R"({"version":"9.0.0","platforms":{"linux-x86_64":{"url":"https://a/b"}}})"}) {
    EXPECT_FALSE(read_manifest(bad, "1.2.2", "linux-x86_64")) << bad;
  }
  (void)sig;
  // A newer offer with one member more, nested past 512 levels: refused, saying why.
  std::string deep = manifest("9.0.0");
  // The insertion goes right after the opening brace and adds a member "x" holding 600 nested
  // arrays, so an otherwise valid and newer manifest is refused for its depth alone, and the
  // parser's reason is kept in the error.
  deep.insert(1, R"("x":)" + std::string(600, '[') + std::string(600, ']') + ",");
  const auto refused = read_manifest(deep, "1.2.2", "linux-x86_64");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "invalid update manifest: JSON nested too deeply");
}

// Replaces the key id inside a signature text's signature line.
std::string with_key_id(const std::string& signature, const std::string& other_signature) {
  const auto line_of = [](const std::string& text, int index) {
    std::size_t start = 0;
    for (int i = 0; i < index; ++i) start = text.find('\n', start) + 1;
    return std::pair(start, text.find('\n', start));
  };
  const auto [start, end] = line_of(signature, 1);
  const auto [other_start, other_end] = line_of(other_signature, 1);
  auto raw = decode_base64(signature.substr(start, end - start));
  auto other = decode_base64(other_signature.substr(other_start, other_end - other_start));
  EXPECT_TRUE(raw && other);
  // A decoded minisign signature begins with two algorithm bytes followed by the eight-byte key
  // id, so this puts the other key's id in front of this key's signature bytes.
  raw->replace(2, 8, other->substr(2, 8));
  return signature.substr(0, start) + testing::base64(*raw) + signature.substr(end);
}

struct Answer {
  bool ok = false;
  std::string json;
};

Answer await_answer(const std::function<void(commands::Resolver)>& call) {
  // The promise is shared with the resolver, which may run on a runtime thread, so it stays valid
  // even when the answer comes after this function has given up waiting.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto answer = promise->get_future();
  call(commands::Resolver([promise](bool ok, std::string json) {
    promise->set_value({ok, json});
  }));
  // After 20 seconds with no answer, a default Answer comes back: not ok, with empty json, so the
  // caller's checks fail rather than hang.
  if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return {};
  return answer.get();
}

struct Installed {
  Answer answer;
  std::vector<std::string> messages;  // from the progress channel, in order
};

// Runs the download and install of the last offer and collects its progress messages.
Installed install(Updater& updater) {
  // The message list is shared with the progress callback and has its own mutex, because messages
  // may arrive on another thread and the callback may outlive this call.
  auto messages = std::make_shared<std::pair<std::mutex, std::vector<std::string>>>();
  Installed installed;
  installed.answer = await_answer([&](commands::Resolver r) {
    updater.download_and_install(
        [messages](std::string message) {
          std::lock_guard lock(messages->first);
          messages->second.push_back(std::move(message));
        },
        std::move(r));
  });
  // The list is copied under the lock once the answer has come, so it holds every message sent
  // before the resolve.
  std::lock_guard lock(messages->first);
  installed.messages = messages->second;
  return installed;
}

// The package server: a loopback fake behind an HTTPS front whose certificate the updater's
// HTTP clients trust (`http`), as update packages are only taken over HTTPS.
struct PackageServer {
  FakeServer fake;
  Sandbox files;
  // Members are built in declaration order, so the fake and the sandbox exist before the TLS front
  // that serves from the sandbox folder and forwards to the fake's origin; url reaches the fake
  // under /upstream.
  testing::TlsFileServer tls{files.path(), fake.origin()};
  http::ClientOptions http;

  PackageServer() {
    EXPECT_TRUE(tls.running()) << tls.failure();
    // The front's certificate is added as an extra trusted root in the client options handed to
    // each Updater.
    http.trusted_roots = http::with_extra_roots(nullptr, tls.certificate());
  }
  // The HTTPS address of the fake's `path`.
  std::string url(const std::string& path) const { return tls.origin() + "/upstream" + path; }
};

TEST(Updater, InstallsOnlyAPackageWhoseSignatureVerifiesAndChangesNothingOtherwise) {
  Sandbox sandbox;
  const SigningKey key = SigningKey::create(sandbox.path() / "key");
  const SigningKey other = SigningKey::create(sandbox.path() / "other");
  const std::string package = "#!/bin/sh\necho new version\n";
  const auto package_file = sandbox.write("package", package);
  const std::string comment = "timestamp:1 file:quarlane-1.3.0 version:1.3.0";
  const std::string good = key.sign(package_file, comment);
  const std::string by_other = other.sign(package_file, comment);
  std::string flipped = package;
  // Flipping the lowest bit of one byte keeps the package's size but changes its content, so only
  // the signature check can catch it.
  flipped[3] ^= 0x01;
  std::string tampered_comment = good;
  // Only the trusted comment changes. The package signature still matches, but the global
  // signature that covers the comment does not.
  tampered_comment.replace(tampered_comment.find("timestamp:1"), 11, "timestamp:2");
  // A genuine older release, and a package whose signature says nothing of its version.
  const std::string older_package = "#!/bin/sh\necho old version\n";
  const auto older_file = sandbox.write("older", older_package);
  const std::string older = key.sign(older_file, "timestamp:1 file:quarlane-1.2.0 version:1.2.0");
  // Right key and right package, but the trusted comment has no version: token.
  const std::string unversioned = key.sign(package_file, "timestamp:1 file:package");

  const struct {
    const char* name;
    std::string served;
    std::string signature;
    std::string pubkey;
    const char* refusal;  // nullptr: installed
  } cases[] = {
      {"valid", package, good, key.public_key_base64(), nullptr},
      {"flipped byte", flipped, good, key.public_key_base64(), "does not match its signature"},
      {"wrong key", package, by_other, key.public_key_base64(), "key id mismatch"},
      {"wrong key id", package, with_key_id(good, by_other), key.public_key_base64(),
       "key id mismatch"},
      {"signed by the right key, checked against another", package, good, other.public_key_base64(),
       "key id mismatch"},
      {"tampered trusted comment", package, tampered_comment, key.public_key_base64(),
       "trusted comment"},
      {"an older release under a manifest claiming a newer one", older_package, older,
       key.public_key_base64(),
       "update refused: the package is signed as version 1.2.0, not 1.3.0"},
      {"a signature naming no version", package, unversioned, key.public_key_base64(),
       "update refused: the package's signature names no version"},
  };

  // One runtime and one server serve every case. Each case gets its own numbered manifest and
  // package paths and its own install folder, so replies and files left by earlier cases cannot
  // affect it.
  runtime::Runtime runtime(2);
  PackageServer server;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = std::to_string(n++);
    const auto installed = sandbox.write(std::string("app-") + c.name + "/quarlane", "old");
    server.fake.reply(
        "GET", "/latest-" + id + ".json",
        Reply{200, testing::update_manifest("1.3.0", server.url("/pkg-" + id), c.signature)});
    server.fake.reply("GET", "/pkg-" + id, Reply{200, c.served, {}, "application/octet-stream"});
    // The manifest is fetched over plain http from the fake itself, while the package address in
    // it points to the HTTPS front. The key under test, running version 1.2.2, the platform, no
    // replace fault and the trusting client options complete the configuration.
    Updater updater(runtime,
                    {{server.fake.origin() + "/latest-" + id + ".json"},
                     c.pubkey,
                     "1.2.2",
                     "linux-x86_64",
                     {},
                     server.http},
                    installed.string());

    // The check succeeds in every case, bad signatures included, which shows that signatures are
    // verified only during install.
    const Answer found = await_answer([&](commands::Resolver r) { updater.check(std::move(r)); });
    ASSERT_TRUE(found.ok) << found.json;
    EXPECT_EQ(Json::parse(found.json)["version"], "1.3.0");

    const Installed installed_update = install(updater);
    const Answer& done = installed_update.answer;
    const std::vector<std::string>& messages = installed_update.messages;
    if (c.refusal == nullptr) {
      EXPECT_TRUE(done.ok) << done.json;
      EXPECT_EQ(Sandbox::read(installed), package);
      // The new file must be owner-executable as well as hold the package bytes.
      EXPECT_EQ(
          std::filesystem::status(installed).permissions() & std::filesystem::perms::owner_exec,
          std::filesystem::perms::owner_exec);
      ASSERT_FALSE(messages.empty());
      EXPECT_EQ(messages.back(), R"({"event":"Finished"})");
    } else {
      EXPECT_FALSE(done.ok);
      // Refusal texts are matched as substrings of the JSON answer, so the surrounding wording may
      // vary.
      EXPECT_NE(done.json.find(c.refusal), std::string::npos) << done.json;
      EXPECT_EQ(Sandbox::read(installed), "old");
      for (const std::string& message : messages) {
        EXPECT_EQ(message.find("Finished"), std::string::npos) << message;
      }
    }
    // Nothing is left beside the executable.
    std::size_t files = 0;
    // Counting the folder's entries shows that no temporary download file is left after either
    // success or refusal.
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(installed.parent_path())) {
      ++files;
    }
    EXPECT_EQ(files, 1u);
  }
}

// Release 1.3.0 of a package, signed with a throwaway key.
struct SignedRelease {
  Sandbox sandbox;
  SigningKey key = SigningKey::create(sandbox.path() / "key");
  std::string package = "#!/bin/sh\necho new version\n";
  std::string signature = key.sign(sandbox.write("package", package), "timestamp:1 version:1.3.0");
};

TEST(Updater, APackageAddressThatIsNotHttpsIsRefusedAndNothingInstalled) {
  SignedRelease release;
  auto& [sandbox, key, package, signature] = release;
  runtime::Runtime runtime(2);
  PackageServer server;
  server.fake.reply("GET", "/pkg", Reply{200, package, {}, "application/octet-stream"});
  // /elsewhere on the HTTPS front answers with a redirect to the fake's plain http /pkg.
  server.fake.reply("GET", "/elsewhere",
                    Reply{302, "", {{"Location", server.fake.origin() + "/pkg"}}, "text/plain"});
  const struct {
    const char* name;
    std::string url;
    bool offered;  // the check offers it, the install then refuses it
    const char* refusal;
  } cases[] = {
      {"plain http", server.fake.origin() + "/pkg", false,
       "invalid update manifest: the package address is not https"},
      {"https redirected to http", server.url("/elsewhere"), true,
       "could not download the update: redirected to an address that is not https"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string manifest = "/latest-" + std::to_string(n++) + ".json";
    const auto installed = sandbox.write(std::string("app-") + c.name + "/quarlane", "old");
    server.fake.reply("GET", manifest,
                      Reply{200, testing::update_manifest("1.3.0", c.url, signature)});
    Updater updater(runtime,
                    {{server.fake.origin() + manifest},
                     key.public_key_base64(),
                     "1.2.2",
                     "linux-x86_64",
                     {},
                     server.http},
                    installed.string());
    const Answer found = await_answer([&](commands::Resolver r) { updater.check(std::move(r)); });
    // A plain http package address is refused while the manifest is read, so the check itself
    // fails and its answer is compared. The redirect case passes the check and fails only during
    // the download.
    const Answer done = c.offered ? install(updater).answer : found;
    EXPECT_EQ(found.ok, c.offered) << found.json;
    EXPECT_FALSE(done.ok);
    // The refusal must match the whole JSON string exactly, not only part of it.
    EXPECT_EQ(done.json, Json(c.refusal).dump());
    EXPECT_EQ(Sandbox::read(installed), "old");
  }
}

TEST(Updater, TheSignedVersionIsTheFirstVersionTokenOfTheTrustedComment) {
  const struct {
    const char* comment;
    std::optional<std::string> version;
  } cases[] = {
      {"timestamp:1733000000 file:quarlane-1.2.3 version:1.2.3", "1.2.3"},
      {"version:2.0.0-rc.1", "2.0.0-rc.1"},
      {"version:1.0.0\tversion:9.9.9", "1.0.0"},
      {"timestamp:1 file:package", std::nullopt},
      {"timestamp:1 version:", std::nullopt},
      {"file:version:1.2.3 old-version:1.2.3", std::nullopt},
      {"", std::nullopt},
  };
  // signed_version takes the first token, split on spaces or tabs, that begins exactly with
  // version:, and its value must be non-empty. Tokens such as file:version:… or old-version:… do
  // not count, and any later version token is ignored.
  for (const auto& c : cases) EXPECT_EQ(signed_version(c.comment), c.version) << c.comment;
}

// Every file in a folder, by name.
std::vector<std::string> files_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

TEST(Updater, AFailedDownloadOrReplaceLeavesTheOldExecutableAndNoTemporaryFile) {
  SignedRelease release;
  auto& [sandbox, key, package, signature] = release;
  // The old bytes include a NUL, so their length is given explicitly and the later comparison
  // checks all 16 bytes.
  const std::string old_executable = std::string(
      "\x7F"
      "ELF old build\0\xFF",
      16);

  enum class Fails { Nothing, Download, Replace };
  const struct {
    const char* name;
    Fails fails;
    platform::ReplaceStep step;  // where the replace fails
    int error;                   // with this system error
    const char* refusal;
  } cases[] = {
      {"package answers 404",
       Fails::Download,
       {},
       0,
       "could not download the update: 404 Not Found"},
      {"package body cut short", Fails::Download, {}, 0, "could not download the update: "},
      {"folder not writable", Fails::Replace, platform::ReplaceStep::Create, EACCES,
       "cannot install the update: Permission denied (os error 13)"},
      {"rename refused", Fails::Replace, platform::ReplaceStep::Rename, EPERM,
       "cannot install the update: Operation not permitted (os error 1)"},
  };

  runtime::Runtime runtime(2);
  PackageServer server;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto installed =
        sandbox.write(std::string("app-") + c.name + "/quarlane", old_executable);
    const std::string id = std::to_string(n++);
    const std::string manifest = "/latest-" + id + ".json", pkg = "/pkg-" + id;
    server.fake.reply("GET", manifest,
                      Reply{200, testing::update_manifest("1.3.0", server.url(pkg), signature)});
    // The package route depends on the case: a 404 with a text body, a body that stops halfway
    // through its declared length, or a normal 200.
    if (std::string_view(c.name) == "package answers 404") {
      server.fake.reply("GET", pkg, Reply{404, "no such package", {}, "text/plain"});
    } else if (std::string_view(c.name) == "package body cut short") {
      // The provider declares the full size but writes only half and then returns false, so the
      // server stops the response early.
      server.fake.handle("GET", pkg, [&package](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(package.size(), "application/octet-stream",
                                 [&package](std::size_t, std::size_t, httplib::DataSink& sink) {
                                   sink.write(package.data(), package.size() / 2);
                                   return false;  // the connection drops mid-body
                                 });
      });
    } else {
      server.fake.reply("GET", pkg, Reply{200, package, {}, "application/octet-stream"});
    }
    std::vector<platform::ReplaceStep> steps_seen;
    // The hook sees every replace step for every target. Steps on other paths always pass, steps
    // on this case's executable are recorded, and only the chosen step returns the chosen errno.
    const platform::ReplaceFault fault = [&](platform::ReplaceStep step,
                                             const std::filesystem::path& target) {
      if (target != installed) return std::error_code();
      steps_seen.push_back(step);
      if (c.fails != Fails::Replace || step != c.step) return std::error_code();
      return std::error_code(c.error, std::system_category());
    };
    Updater updater(runtime,
                    {{server.fake.origin() + manifest},
                     key.public_key_base64(),
                     "1.2.2",
                     "linux-x86_64",
                     fault,
                     server.http},
                    installed.string());
    // The check has to succeed first, because install works on the offer the last check found.
    ASSERT_TRUE(await_answer([&](commands::Resolver r) { updater.check(std::move(r)); }).ok);

    const Installed installed_update = install(updater);
    const Answer& done = installed_update.answer;
    const std::vector<std::string>& messages = installed_update.messages;
    EXPECT_FALSE(done.ok);
    ASSERT_TRUE(Json::parse(done.json).is_string()) << done.json;  // the banner shows a text
    EXPECT_TRUE(Json::parse(done.json).get<std::string>().starts_with(c.refusal)) << done.json;
    EXPECT_EQ(Sandbox::read(installed), old_executable);
    // The whole folder is listed, so any temporary file left by a download or by a failed create
    // or rename would appear here.
    EXPECT_EQ(files_in(installed.parent_path()), std::vector<std::string>{"quarlane"});
    // "Finished" says the download finished: after a good download it is sent, and the
    // failed replace comes after it; a failed download never sends it.
    ASSERT_FALSE(messages.empty());
    // A failed replace comes after a complete download, so Finished is the last message and the
    // failing step is the last one attempted; a failed download never reaches the replace at all.
    if (c.fails == Fails::Replace) {
      EXPECT_EQ(messages.back(), R"({"event":"Finished"})");
      EXPECT_EQ(steps_seen.back(), c.step);
    } else {
      for (const std::string& message : messages) {
        EXPECT_EQ(message.find("Finished"), std::string::npos) << message;
      }
      EXPECT_TRUE(steps_seen.empty());
    }
  }
}

TEST(Updater, ACheckAgainstAnOlderOrEqualVersionOffersNothing) {
  runtime::Runtime runtime(2);
  FakeServer server;
  server.reply("GET", "/latest.json",
               Reply{200, testing::update_manifest("1.2.2", server.origin() + "/pkg", "sig")});
  // Here the manifest offers the running version itself, so the empty key and the nonexistent
  // install path play no part in the answers checked.
  Updater updater(runtime, {{server.origin() + "/latest.json"}, "", "1.2.2", "linux-x86_64"},
                  "/nonexistent/quarlane");
  const Answer found = await_answer([&](commands::Resolver r) { updater.check(std::move(r)); });
  EXPECT_TRUE(found.ok);
  // An equal version is a successful check whose answer is the JSON null, not an error.
  EXPECT_EQ(found.json, "null");
  const Answer install = await_answer(
      [&](commands::Resolver r) { updater.download_and_install(nullptr, std::move(r)); });
  EXPECT_FALSE(install.ok);
  EXPECT_NE(install.json.find("no update available"), std::string::npos) << install.json;
}

TEST(Updater, AnUnreachableServerFailsTheCheckWithItsReason) {
  runtime::Runtime runtime(2);
  // The check fails when the manifest address cannot be reached, and its answer says the manifest
  // could not be fetched.
  Updater updater(runtime, {{"http://127.0.0.1:9/latest.json"}, "", "1.2.2", "linux-x86_64"},
                  "/nonexistent/quarlane");
  const Answer found = await_answer([&](commands::Resolver r) { updater.check(std::move(r)); });
  EXPECT_FALSE(found.ok);
  EXPECT_NE(found.json.find("could not fetch the update manifest"), std::string::npos)
      << found.json;
}

}  // namespace
}  // namespace quarlane::desktop
