/*
 * Checks for and installs updates of the running executable. check fetches a JSON manifest from
 * the configured endpoints in turn, stores any newer offer in the shared State and answers the
 * page with its version, date and notes; download_and_install then downloads that offer's package,
 * verifies its minisign signature and signed version, and replaces the executable on disk. Both
 * run as spawned coroutines that share one State through a shared_ptr, whose mutex guards the
 * offer, so an install depends on an earlier check that found one. Versions compare in SemVer
 * order, with an optional leading "v" and build metadata ignored.
 */
#include "desktop/updater.h"

#include <algorithm>
#include <charconv>
#include <compare>
#include <mutex>

#include "base/json.h"
#include "desktop/minisign.h"
#include "http/http.h"
#include "platform/replace_file.h"
#include "platform/system_error_text.h"

namespace quarlane::desktop {

// Held by shared_ptr so each spawned task keeps it alive for as long as it runs.
struct Updater::State {
  UpdaterSettings settings;
  std::string executable;
  std::mutex mutex;
  std::optional<UpdateOffer> offer;  // from the last check that found one
};

namespace {

// Body limits for the two downloads: one MiB for the manifest and 512 MiB for the package.
constexpr std::size_t kMaxManifestBytes = std::size_t{1024} * 1024;
constexpr std::size_t kMaxPackageBytes = std::size_t{512} * 1024 * 1024;

// Parses leading decimal digits and advances text past them; no digits or an overflow of unsigned
// long gives nullopt. For "12.3" it returns 12 and leaves ".3".
std::optional<unsigned long> read_number(std::string_view& text) {
  unsigned long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

bool is_numeric_identifier(std::string_view identifier) {
  return !identifier.empty() &&
         std::ranges::all_of(identifier, [](char c) { return c >= '0' && c <= '9'; });
}

// Pre-release identifiers in SemVer's order: numeric ones by value (any length, so compared
// by their digits without leading zeros) and before alphanumeric ones, which compare as
// ASCII text; when one list is a prefix of the other, the shorter comes first.
std::strong_ordering compare_pre_releases(std::string_view a, std::string_view b) {
  // Each pass compares one dot-separated identifier from each side.
  while (true) {
    const auto a_end = std::min(a.find('.'), a.size());
    const auto b_end = std::min(b.find('.'), b.size());
    std::string_view x = a.substr(0, a_end);
    std::string_view y = b.substr(0, b_end);
    const bool x_numeric = is_numeric_identifier(x);
    const bool y_numeric = is_numeric_identifier(y);
    if (x_numeric != y_numeric) {
      // For example "1" comes before "alpha".
      return x_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    if (x_numeric) {
      // After stripping leading zeros a longer digit string is the larger number: "010" against
      // "9" compares "10" with "9", and length 2 beats 1.
      x.remove_prefix(std::min(x.find_first_not_of('0'), x.size()));
      y.remove_prefix(std::min(y.find_first_not_of('0'), y.size()));
      if (auto c = x.size() <=> y.size(); std::is_neq(c)) return c;
    }
    // Equal-length digit strings compare as text the same way as numbers.
    if (auto c = x <=> y; std::is_neq(c)) return c;
    const bool a_more = a_end < a.size();
    const bool b_more = b_end < b.size();
    // When either list has run out, the one with identifiers left is greater: "alpha" against
    // "alpha.1" gives less, and two finished lists give equal.
    if (!a_more || !b_more) return a_more <=> b_more;
    a.remove_prefix(a_end + 1);
    b.remove_prefix(b_end + 1);
  }
}

// Builds {"event": event, "data": {key: value}}, with value null when absent and data left out
// when key is empty; ("Progress", "chunkLength", 4096) gives
// {"event":"Progress","data":{"chunkLength":4096}}.
std::string progress_message(std::string_view event, std::string_view key,
                             std::optional<std::uint64_t> value) {
  OrderedJson message;
  message["event"] = event;
  if (!key.empty()) {
    OrderedJson data;
    data[std::string(key)] = value ? OrderedJson(*value) : OrderedJson();
    message["data"] = std::move(data);
  }
  return to_json_text(message);
}

// Tries the endpoints in order and returns the first 2xx body; on failure only the last endpoint's
// error is kept, and with no endpoints the initial message is returned.
Task<Result<std::string, std::string>> fetch_manifest(const UpdaterSettings& settings) {
  auto client = http::HttpClient::create(settings.http);
  std::string last_error = "no update endpoint is configured";
  for (const std::string& endpoint : settings.endpoints) {
    http::Request request;
    request.url = endpoint;
    request.headers.push_back({"Accept", "application/json"});
    request.max_body_bytes = kMaxManifestBytes;
    auto response = co_await client->send(std::move(request));
    if (!response) {
      last_error = "could not fetch the update manifest: " + response.error().message;
    } else if (!response->is_success()) {
      last_error =
          "could not fetch the update manifest: " + http::status_with_reason(response->status);
    } else {
      co_return success(std::move(response->body));
    }
  }
  co_return fail(std::move(last_error));
}

Task<void> run_check(std::shared_ptr<Updater::State> state, commands::Resolver resolver) {
  auto text = co_await fetch_manifest(state->settings);
  if (!text) {
    resolver.reject(text.error());
    co_return;
  }
  auto offer = read_manifest(*text, state->settings.current_version, state->settings.target);
  if (!offer) {
    resolver.reject(offer.error());
    co_return;
  }
  {
    std::lock_guard lock(state->mutex);
    // The result is stored even when it is empty, so a check that finds nothing newer clears an
    // offer left by an earlier check.
    state->offer = *offer;
  }
  if (!*offer) {
    // JSON null tells the page there is no newer version.
    resolver.resolve("null");
    co_return;
  }
  OrderedJson answer;
  answer["version"] = (*offer)->version;
  answer["currentVersion"] = state->settings.current_version;
  answer["date"] = (*offer)->date ? OrderedJson(*(*offer)->date) : OrderedJson();
  answer["body"] = (*offer)->notes ? OrderedJson(*(*offer)->notes) : OrderedJson();
  resolver.resolve(to_json_text(answer));
}

// The version is read from the manifest, which nothing signs: only the version in the
// package's signed trusted comment says what the package is.
Result<void, std::string> check_signed_version(std::string_view trusted_comment,
                                               const UpdateOffer& offer, std::string_view current) {
  const auto version = signed_version(trusted_comment);
  if (!version)
    return fail(std::string("update refused: the package's signature names no version"));
  if (*version != offer.version) {
    return fail("update refused: the package is signed as version " + *version + ", not " +
                offer.version);
  }
  // Refuses a package signed as a version that does not parse or is not newer than the running
  // one, even when it matches the manifest.
  const auto signed_as = parse_version(*version);
  const auto running = parse_version(current);
  if (!signed_as || !running ||
      compare_versions(*signed_as, *running) != std::strong_ordering::greater) {
    return fail("update refused: version " + *version + " is not newer than " +
                std::string(current));
  }
  return {};
}

Task<Result<void, std::string>> install(std::shared_ptr<Updater::State> state,
                                        Updater::Progress progress) {
  std::optional<UpdateOffer> offer;
  {
    std::lock_guard lock(state->mutex);
    // The offer is copied under the lock, so a check finishing during the download cannot change
    // what this install uses.
    offer = state->offer;
  }
  if (!offer) co_return fail(std::string("no update available: check for updates first"));
  // A bad public key fails before anything is downloaded.
  auto key = parse_minisign_key(state->settings.pubkey);
  if (!key) co_return fail(key.error());
  const auto report = [&progress](std::string message) {
    if (progress) progress(std::move(message));
  };

  auto client = http::HttpClient::create(state->settings.http);
  // A failed HEAD request is not an error: length stays empty and "contentLength" is reported as
  // null.
  std::optional<std::uint64_t> length;
  {
    http::Request head;
    head.url = offer->url;
    head.stop_after_head = true;
    auto response = co_await client->send(std::move(head));
    if (response && response->is_success()) {
      if (const auto value = response->header("Content-Length")) {
        std::string_view digits = *value;
        if (const auto number = read_number(digits)) length = *number;
      }
    }
  }
  report(progress_message("Started", "contentLength", length));

  std::string package;
  http::Request request;
  request.url = offer->url;
  request.max_body_bytes = kMaxPackageBytes;
  request.body_sink = [&package, &report](std::string_view chunk) {
    package.append(chunk);
    report(progress_message("Progress", "chunkLength", chunk.size()));
    return true;
  };
  auto response = co_await client->send(std::move(request));
  if (!response) co_return fail("could not download the update: " + response.error().message);
  if (!response->is_success()) {
    co_return fail("could not download the update: " + http::status_with_reason(response->status));
  }

  // A redirect may not take the download off HTTPS.
  if (!response->final_url.starts_with("https://")) {
    co_return fail(
        std::string("could not download the update: redirected to an address that is "
                    "not https"));
  }

  // The span views package, which lives in this coroutine's frame until install returns, including
  // across the run_blocking wait below.
  const std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(package.data()),
                                             package.size());
  auto verified = verify_minisign(bytes, offer->signature, *key);
  if (!verified) co_return fail(verified.error());
  // The text returned by verify_minisign is used as the signature's trusted comment, from which
  // the signed version is read.
  if (auto genuine = check_signed_version(*verified, *offer, state->settings.current_version);
      !genuine) {
    co_return fail(genuine.error());
  }
  // "Finished" is reported before the file is replaced, so a later replace failure still rejects
  // the page's call.
  report(progress_message("Finished", "", std::nullopt));
  const std::string target = state->executable;
  auto work = [target, bytes, &fault = state->settings.replace_fault] {
    return replace_file_atomically(target, bytes, fault);
  };
  // The outer result tells whether run_blocking could run the work, the inner one whether the file
  // was replaced.
  auto replaced = co_await runtime::run_blocking(work);
  if (!replaced) co_return fail("cannot install the update: " + replaced.error().text());
  if (!*replaced) co_return fail(replaced->error());
  co_return Result<void, std::string>();
}

Task<void> run_install(std::shared_ptr<Updater::State> state, Updater::Progress progress,
                       commands::Resolver resolver) {
  auto result = co_await install(std::move(state), std::move(progress));
  if (result) {
    resolver.resolve("null");
  } else {
    resolver.reject(result.error());
  }
}

}  // namespace

// Scans space- or tab-separated tokens for the first "version:X" with a non-empty X: "timestamp:1
// version:1.4.0 file:q" gives "1.4.0", and a bare "version:" is skipped.
std::optional<std::string> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view kToken = "version:";
  while (!trusted_comment.empty()) {
    const auto start = trusted_comment.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    trusted_comment.remove_prefix(start);
    const auto end = trusted_comment.find_first_of(" \t");
    const std::string_view token = trusted_comment.substr(0, end);
    if (token.starts_with(kToken) && token.size() > kToken.size()) {
      return std::string(token.substr(kToken.size()));
    }
    if (end == std::string_view::npos) break;
    trusted_comment.remove_prefix(end);
  }
  return std::nullopt;
}

// Accepts "[v]MAJOR.MINOR.PATCH[-PRE][+BUILD]": "v1.2.3-rc.1+b7" gives 1, 2, 3 and pre "rc.1";
// "1.2", "1.2.3x" and "1.2.3-" are rejected.
std::optional<Version> parse_version(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  Version version;
  const auto major = read_number(text);
  if (!major || !text.starts_with('.')) return std::nullopt;
  text.remove_prefix(1);
  const auto minor = read_number(text);
  if (!minor || !text.starts_with('.')) return std::nullopt;
  text.remove_prefix(1);
  const auto patch = read_number(text);
  if (!patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  if (text.starts_with('-')) {
    const auto plus = text.find('+');
    // text still starts with '-', so the length is plus - 1: "-rc.1+b7" has plus at 5 and keeps
    // "rc.1".
    version.pre = std::string(text.substr(1, plus == std::string_view::npos ? plus : plus - 1));
    if (version.pre.empty()) return std::nullopt;
    text = plus == std::string_view::npos ? std::string_view() : text.substr(plus);
  }
  if (!text.empty() && !text.starts_with('+')) return std::nullopt;
  return version;
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; std::is_neq(c)) return c;
  if (auto c = a.minor <=> b.minor; std::is_neq(c)) return c;
  if (auto c = a.patch <=> b.patch; std::is_neq(c)) return c;
  if (a.pre.empty() != b.pre.empty()) {
    // A release ranks above its pre-releases: 1.0.0 is greater than 1.0.0-rc.1.
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  return compare_pre_releases(a.pre, b.pre);
}

Result<std::optional<UpdateOffer>, std::string> read_manifest(std::string_view text,
                                                              std::string_view current,
                                                              std::string_view target) {
  auto parsed = parse_json_strict(text);
  // A too-deep document keeps its own error text; every other parse failure is reported as not a
  // JSON object.
  if (!parsed && parsed.error() == kJsonTooDeep) {
    return fail("invalid update manifest: " + parsed.error());
  }
  if (!parsed || !parsed->is_object()) {
    return fail(std::string("invalid update manifest: not a JSON object"));
  }
  const Json& manifest = *parsed;
  const auto text_of = [](const Json& object, const char* key) -> std::optional<std::string> {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  const auto version_text = text_of(manifest, "version");
  const auto offered = version_text ? parse_version(*version_text) : std::nullopt;
  const auto running = parse_version(current);
  if (!offered || !running) return fail(std::string("invalid update manifest: bad version"));
  if (compare_versions(*offered, *running) != std::strong_ordering::greater) {
    // Not newer is a success with no offer, not an error.
    return std::optional<UpdateOffer>();
  }
  const Json* entry = &manifest;
  // With a "platforms" object the url and signature come from the target's entry, which must
  // exist; without it they come from the top level, while notes and pub_date are always read from
  // the top level.
  if (const auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
    const auto it =
        platforms->is_object() ? platforms->find(std::string(target)) : platforms->end();
    if (it == platforms->end() || !it->is_object()) {
      return fail("invalid update manifest: no package for " + std::string(target));
    }
    entry = &*it;
  }
  UpdateOffer offer;
  // The version is kept exactly as written, say "v1.5.0", and check_signed_version compares it as
  // text with the signed version.
  offer.version = *version_text;
  const auto url = text_of(*entry, "url");
  const auto signature = text_of(*entry, "signature");
  if (!url || !url->starts_with("https://")) {
    return fail(std::string("invalid update manifest: the package address is not https"));
  }
  if (!signature || signature->empty()) {
    return fail(std::string("invalid update manifest: no signature"));
  }
  offer.url = *url;
  offer.signature = *signature;
  offer.notes = text_of(manifest, "notes");
  offer.date = text_of(manifest, "pub_date");
  return std::optional<UpdateOffer>(std::move(offer));
}

Result<void, std::string> replace_file_atomically(const std::string& target,
                                                  std::span<const unsigned char> bytes,
                                                  const platform::ReplaceFault& fault) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The package is written with the executable file mode, and any error is turned into its system
  // text.
  if (const auto error =
          platform::replace_file(target, text, fault, platform::FileMode::Executable)) {
    return fail("cannot install the update: " + platform::system_error_text(error));
  }
  return {};
}

Updater::Updater(runtime::Runtime& runtime, UpdaterSettings settings, std::string executable)
    : runtime_(&runtime), state_(std::make_shared<State>()) {
  state_->settings = std::move(settings);
  state_->executable = std::move(executable);
}

// Returns at once; the spawned task answers the resolver when the check ends.
void Updater::check(commands::Resolver resolver) {
  runtime_->spawn(run_check(state_, std::move(resolver)));
}

void Updater::download_and_install(Progress progress, commands::Resolver resolver) {
  runtime_->spawn(run_install(state_, std::move(progress), std::move(resolver)));
}

}  // namespace quarlane::desktop
