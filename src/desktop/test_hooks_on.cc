#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/test_hooks.h"

namespace quarlane::desktop {
namespace {

// "NAME=VALUE" split at the first '='; nothing without a name.
std::optional<std::pair<std::string, std::string>> assignment(std::string_view text) {
  const auto eq = text.find('=');
  if (eq == std::string_view::npos || eq == 0) return std::nullopt;
  return std::pair{std::string(text.substr(0, eq)), std::string(text.substr(eq + 1))};
}

}  // namespace

TestHooks test_hooks(int argc, char** argv) {
  TestHooks hooks;
  // Tests never reach past the loopback: the page's automatic update check goes to a
  // closed local port unless a test names its own update server.
  hooks.updater_endpoint = "http://127.0.0.1:9/download/quarlane/latest.json";
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    const bool has_value = i + 1 < argc;
    if (flag == "--automation") {
      hooks.automation = true;
    } else if (flag == "--page-console") {
      hooks.page_console = true;
    } else if (flag == "--updater-endpoint" && has_value) {
      hooks.updater_endpoint = argv[++i];
    } else if (flag == "--updater-pubkey" && has_value) {
      hooks.updater_pubkey = argv[++i];
    } else if (flag == "--event-feed" && has_value) {
      hooks.event_feed = argv[++i];
    } else if (flag == "--shell-log" && has_value) {
      hooks.shell_log = argv[++i];
    } else if (flag == "--base" && has_value) {
      if (auto pair = assignment(argv[++i])) hooks.endpoints.push_back(std::move(*pair));
    } else if (flag == "--refresh-token" && has_value) {
      if (auto pair = assignment(argv[++i])) hooks.refresh_tokens.push_back(std::move(*pair));
    } else if (flag == "--trust-ca" && has_value) {
      hooks.trust_ca = argv[++i];
    }
  }
  return hooks;
}

}  // namespace quarlane::desktop
