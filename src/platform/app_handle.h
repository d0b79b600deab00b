// The application handle: the one record through which the core reaches the shell. The
// desktop shell, the headless host and tests each fill it with their own functions, so
// every command runs without a window.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "base/result.h"
#include "config/app_identity.h"
#include "http/http.h"
#include "platform/credentials.h"
#include "platform/endpoints.h"
#include "runtime/sleep.h"

namespace quarlane::platform {

inline constexpr std::string_view kAppIdentifier = config::kIdentifier;

// A test seam of the replace of a saved file (platform/replace_file.h), empty in the product. It
// is asked at two steps of every replace, with the target's path: before the temporary
// file is created, and once it is written and flushed, just before the rename. An error it
// returns fails the replace at that step as the system's would; it may also block to hold a
// save at that point.
enum class ReplaceStep { Create, Rename };
using ReplaceFault =
    std::function<std::error_code(ReplaceStep step, const std::filesystem::path& target)>;

struct AppHandle {
  // Sends an event to the page; payload is JSON text. Thread-safe; failures are ignored.
  std::function<void(std::string_view event, std::string payload_json)> emit;
  // The application-data folder, or the error text ("unknown path").
  std::function<Result<std::filesystem::path, std::string>()> app_data_dir;
  // Opens an address in the system browser; the error is a display text.
  std::function<Result<void, std::string>(const std::string& url)> open_url;
  CredentialStore credentials = memory_credentials();
  Endpoints endpoints;
  std::uint16_t listen_port = 53682;  // the sign-in's loopback listener
  runtime::Sleeper sleeper = runtime::real_sleeper();
  runtime::MonotonicClock monotonic_clock = runtime::real_monotonic_clock();
  runtime::WallClock wall_clock = runtime::real_wall_clock();
  ReplaceFault replace_fault;  // the saved files' replace; empty in the product
  // The settings of every HTTP client the core makes: the defaults in the product; the
  // headless host and the test build add a test server's root certificate.
  http::ClientOptions http;
};

// The per-user application-data folder: the XDG config folder joined with the identifier.
Result<std::filesystem::path, std::string> default_app_data_dir();

}  // namespace quarlane::platform
