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

#include "base/result.h"
#include "config/app_identity.h"
#include "platform/credentials.h"
#include "platform/endpoints.h"
#include "runtime/sleep.h"

namespace quarlane::platform {

inline constexpr std::string_view kAppIdentifier = config::kIdentifier;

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
};

// The per-user application-data folder: the XDG config folder joined with the identifier.
Result<std::filesystem::path, std::string> default_app_data_dir();

}  // namespace quarlane::platform
